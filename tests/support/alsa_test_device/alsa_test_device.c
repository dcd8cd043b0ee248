/* A test-only ALSA PCM: a paced sink that throws the samples away, so that
 * the `file` plugin above it captures exactly what an engine wrote, at the
 * speed of a real card (or N times it).
 *
 *   pcm_type.tavrelo_test { lib "…/libasound_module_pcm_tavrelo_test.so" }
 *   pcm.dev { type tavrelo_test
 *             rates [ 44100 48000 ]          # default: any from 8000 to 768000
 *             formats [ "S16_LE" "S32_LE" ]  # default: S16_LE S24_3LE S32_LE FLOAT_LE
 *             channels [ 2 ]                 # default: 1 to 8
 *             speed 1                        # clock multiplier
 *             busy_file "/path"              # opening fails with EBUSY while it exists
 *             present_file "/path"           # the device is unplugged while it is missing
 *             unplug_after 48000             # unplugged after so many frames
 *             eio_after 4410                 # still there, but every write fails with EIO once
 *                                            # so many frames were written since it was opened
 *             stall_after 480                # takes no frame more after so many have played,
 *                                            # and nothing it does wakes a wait any more
 *             chmap "FR,FL"                  # the channel map it reports
 *             first_sound_file "/path"       # while missing: written with the CLOCK_MONOTONIC
 *                                            # nanoseconds at which the next frame that is not
 *                                            # all zero bytes plays
 *             xrun on }                      # an empty buffer while running is an underrun
 */
#include <alsa/asoundlib.h>
#include <alsa/pcm_external.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <poll.h>
#include <stdlib.h>
#include <string.h>
#include <sys/timerfd.h>
#include <time.h>
#include <unistd.h>

#define MAX_LIST 32

typedef struct {
    snd_pcm_ioplug_t io;
    int timer;
    double speed;
    long unplug_after;
    long eio_after;                  /* frames written since the open after which writes fail, or -1 */
    snd_pcm_uframes_t total_written; /* frames taken since the open, across prepares */
    long stall_after; /* frames played before the device stops taking any more and its clock stops, or -1 */
    char* present_file;
    char* first_sound_file;
    long long sound_frame; /* the first sounding frame, not yet reported: its index, or -1 */
    snd_pcm_chmap_t* chmap;
    int xrun;
    int unplugged;
    struct timespec started;
    snd_pcm_uframes_t written;  /* frames handed to us since start */
    snd_pcm_uframes_t consumed; /* frames the clock has played */
    snd_pcm_uframes_t reported; /* `consumed` when ALSA last read the position */
} tdev;

static double seconds_since(const struct timespec* t0) {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (double)(now.tv_sec - t0->tv_sec) + (double)(now.tv_nsec - t0->tv_nsec) / 1e9;
}

static int gone(tdev* d) {
    if (d->unplugged) return 1;
    if (d->present_file && access(d->present_file, F_OK) != 0) d->unplugged = 1;
    if (d->unplug_after >= 0 && d->written >= (snd_pcm_uframes_t)d->unplug_after) d->unplugged = 1;
    return d->unplugged;
}

static int stalled(const tdev* d) { return d->stall_after >= 0 && d->consumed >= (snd_pcm_uframes_t)d->stall_after; }

static void arm(tdev* d, int on) {
    struct itimerspec spec;
    memset(&spec, 0, sizeof spec);
    if (on && !stalled(d)) {
        double period = (double)d->io.period_size / (double)d->io.rate / d->speed;
        long ns = (long)(period * 1e9);
        if (ns < 100000) ns = 100000;
        spec.it_interval.tv_sec = ns / 1000000000L;
        spec.it_interval.tv_nsec = ns % 1000000000L;
        spec.it_value = spec.it_interval;
    }
    timerfd_settime(d->timer, 0, &spec, NULL);
}

/* Writes when a frame at `index` plays: on the clock from the start, or
 * now when the clock is past it (the buffer had run dry). */
static void report_sound(tdev* d, long long index) {
    double at = (double)d->started.tv_sec + (double)d->started.tv_nsec / 1e9 +
                (double)index / (double)d->io.rate / d->speed;
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    double now_s = (double)now.tv_sec + (double)now.tv_nsec / 1e9;
    if (at < now_s) at = now_s;
    /* Runs on the caller's output thread: no stdio, which would allocate
     * under the benchmarks that count its allocations. */
    char tmp[4096], text[32];
    snprintf(tmp, sizeof tmp, "%s.tmp", d->first_sound_file);
    int n = snprintf(text, sizeof text, "%lld\n", (long long)(at * 1e9));
    int fd = open(tmp, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return;
    ssize_t w = write(fd, text, (size_t)n);
    close(fd);
    if (w == n) rename(tmp, d->first_sound_file);
}

/* The index of the first frame of the transfer that is not all zero bytes, or -1. */
static long long first_sounding(snd_pcm_ioplug_t* io, const snd_pcm_channel_area_t* areas, snd_pcm_uframes_t offset,
                                snd_pcm_uframes_t size) {
    unsigned width = (unsigned)snd_pcm_format_physical_width(io->format) / 8;
    for (snd_pcm_uframes_t f = 0; f < size; ++f)
        for (unsigned c = 0; c < io->channels; ++c) {
            const unsigned char* p = (const unsigned char*)areas[c].addr +
                                     (areas[c].first + areas[c].step * (offset + f)) / 8;
            for (unsigned b = 0; b < width; ++b)
                if (p[b]) return (long long)f;
        }
    return -1;
}

static int t_start(snd_pcm_ioplug_t* io) {
    tdev* d = io->private_data;
    if (gone(d)) return -ENODEV;
    clock_gettime(CLOCK_MONOTONIC, &d->started);
    d->consumed = 0;
    d->reported = 0;
    d->written = d->written; /* what was written before the start plays first */
    if (d->sound_frame >= 0) {
        report_sound(d, d->sound_frame);
        d->sound_frame = -1;
    }
    arm(d, 1);
    return 0;
}

static int t_stop(snd_pcm_ioplug_t* io) {
    tdev* d = io->private_data;
    arm(d, 0);
    return 0;
}

static int t_prepare(snd_pcm_ioplug_t* io) {
    tdev* d = io->private_data;
    if (gone(d)) return -ENODEV;
    d->written = 0;
    d->consumed = 0;
    d->reported = 0;
    d->sound_frame = -1;
    return 0;
}

/* Moves the played position to what the clock has played of what was written. */
static void advance(snd_pcm_ioplug_t* io, tdev* d) {
    if (io->state != SND_PCM_STATE_RUNNING && io->state != SND_PCM_STATE_DRAINING) return;
    double target = seconds_since(&d->started) * io->rate * d->speed;
    snd_pcm_uframes_t t = (snd_pcm_uframes_t)target;
    if (t > d->written) t = d->written;
    /* The position is reported modulo the buffer: never move a whole
     * buffer past the last position ALSA read, or the move would read as
     * less than it was. The polls move the clock too, between two reads:
     * counted from the last move instead, a late thread let it run more
     * than a buffer ahead, ALSA's position then stayed behind for good and
     * the stream waited for room that it already had. */
    if (t - d->reported >= io->buffer_size) t = d->reported + io->buffer_size - 1;
    if (d->stall_after >= 0 && t > (snd_pcm_uframes_t)d->stall_after) t = (snd_pcm_uframes_t)d->stall_after;
    if (t > d->consumed) d->consumed = t;
    if (stalled(d)) arm(d, 0); /* nothing wakes a wait on it from now on */
}

static snd_pcm_sframes_t t_pointer(snd_pcm_ioplug_t* io) {
    tdev* d = io->private_data;
    if (gone(d)) return -ENODEV;
    advance(io, d);
    d->reported = d->consumed;
    if (d->xrun && io->state == SND_PCM_STATE_RUNNING && d->consumed >= d->written &&
        seconds_since(&d->started) * io->rate * d->speed > (double)d->written + io->period_size)
        return -EPIPE;
    return (snd_pcm_sframes_t)(d->consumed % io->buffer_size);
}

static snd_pcm_sframes_t t_transfer(snd_pcm_ioplug_t* io, const snd_pcm_channel_area_t* areas,
                                    snd_pcm_uframes_t offset, snd_pcm_uframes_t size) {
    tdev* d = io->private_data;
    if (gone(d)) return -ENODEV;
    if (d->eio_after >= 0 && d->total_written >= (snd_pcm_uframes_t)d->eio_after) return -EIO;
    if (d->first_sound_file && access(d->first_sound_file, F_OK) != 0 && d->sound_frame < 0) {
        long long f = first_sounding(io, areas, offset, size);
        if (f >= 0) {
            /* Frames written before the start play from the start on. */
            if (io->state == SND_PCM_STATE_RUNNING || io->state == SND_PCM_STATE_DRAINING)
                report_sound(d, (long long)d->written + f);
            else
                d->sound_frame = (long long)d->written + f;
        }
    }
    d->written += size;
    d->total_written += size;
    return (snd_pcm_sframes_t)size;
}

static int t_poll_revents(snd_pcm_ioplug_t* io, struct pollfd* pfd, unsigned int nfds, unsigned short* revents) {
    tdev* d = io->private_data;
    uint64_t ticks;
    (void)nfds;
    if (pfd[0].revents & POLLIN) {
        ssize_t r = read(d->timer, &ticks, sizeof ticks);
        (void)r;
    }
    if (gone(d)) {
        *revents = POLLERR;
        return 0;
    }
    /* ALSA holds the PCM's lock here: the room is computed, not asked. */
    advance(io, d);
    snd_pcm_uframes_t queued = d->written - d->consumed;
    snd_pcm_uframes_t room = queued >= io->buffer_size ? 0 : io->buffer_size - queued;
    *revents = (room >= io->period_size || io->state != SND_PCM_STATE_RUNNING) ? POLLOUT : 0;
    return 0;
}

static snd_pcm_chmap_t* t_get_chmap(snd_pcm_ioplug_t* io) {
    tdev* d = io->private_data;
    if (!d->chmap || d->chmap->channels != io->channels) return NULL;
    size_t size = sizeof(snd_pcm_chmap_t) + d->chmap->channels * sizeof(unsigned int);
    snd_pcm_chmap_t* copy = malloc(size);
    if (copy) memcpy(copy, d->chmap, size);
    return copy;
}

static int t_close(snd_pcm_ioplug_t* io) {
    tdev* d = io->private_data;
    free(d->chmap);
    close(d->timer);
    free(d->present_file);
    free(d->first_sound_file);
    free(d);
    return 0;
}

static const snd_pcm_ioplug_callback_t callbacks = {
    .start = t_start,
    .stop = t_stop,
    .prepare = t_prepare,
    .pointer = t_pointer,
    .transfer = t_transfer,
    .poll_revents = t_poll_revents,
    .close = t_close,
    .get_chmap = t_get_chmap,
};

static int read_list(snd_config_t* n, unsigned* out, int formats) {
    snd_config_iterator_t i, next;
    int count = 0;
    snd_config_for_each(i, next, n) {
        snd_config_t* e = snd_config_iterator_entry(i);
        if (count >= MAX_LIST) break;
        if (formats) {
            const char* s;
            if (snd_config_get_string(e, &s) < 0) return -EINVAL;
            snd_pcm_format_t f = snd_pcm_format_value(s);
            if (f == SND_PCM_FORMAT_UNKNOWN) return -EINVAL;
            out[count++] = (unsigned)f;
        } else {
            long v;
            if (snd_config_get_integer(e, &v) < 0) return -EINVAL;
            out[count++] = (unsigned)v;
        }
    }
    return count;
}

SND_PCM_PLUGIN_DEFINE_FUNC(tavrelo_test) {
    snd_config_iterator_t i, next;
    unsigned rates[MAX_LIST], formats[MAX_LIST], channels[MAX_LIST];
    int nrates = 0, nformats = 0, nchannels = 0;
    double speed = 1.0;
    long unplug_after = -1;
    long eio_after = -1;
    long stall_after = -1;
    const char* busy_file = NULL;
    const char* present_file = NULL;
    const char* first_sound_file = NULL;
    const char* chmap = NULL;
    int xrun = 0;
    (void)root;

    snd_config_for_each(i, next, conf) {
        snd_config_t* n = snd_config_iterator_entry(i);
        const char* id;
        if (snd_config_get_id(n, &id) < 0) continue;
        if (!strcmp(id, "comment") || !strcmp(id, "type") || !strcmp(id, "hint")) continue;
        if (!strcmp(id, "rates")) { if ((nrates = read_list(n, rates, 0)) < 0) return nrates; continue; }
        if (!strcmp(id, "formats")) { if ((nformats = read_list(n, formats, 1)) < 0) return nformats; continue; }
        if (!strcmp(id, "channels")) { if ((nchannels = read_list(n, channels, 0)) < 0) return nchannels; continue; }
        if (!strcmp(id, "speed")) {
            long v;
            if (snd_config_get_integer(n, &v) >= 0) speed = (double)v;
            else if (snd_config_get_real(n, &speed) < 0) return -EINVAL;
            continue;
        }
        if (!strcmp(id, "unplug_after")) { if (snd_config_get_integer(n, &unplug_after) < 0) return -EINVAL; continue; }
        if (!strcmp(id, "eio_after")) { if (snd_config_get_integer(n, &eio_after) < 0) return -EINVAL; continue; }
        if (!strcmp(id, "stall_after")) { if (snd_config_get_integer(n, &stall_after) < 0) return -EINVAL; continue; }
        if (!strcmp(id, "busy_file")) { if (snd_config_get_string(n, &busy_file) < 0) return -EINVAL; continue; }
        if (!strcmp(id, "xrun")) { if ((xrun = snd_config_get_bool(n)) < 0) return -EINVAL; continue; }
        if (!strcmp(id, "chmap")) { if (snd_config_get_string(n, &chmap) < 0) return -EINVAL; continue; }
        if (!strcmp(id, "present_file")) { if (snd_config_get_string(n, &present_file) < 0) return -EINVAL; continue; }
        if (!strcmp(id, "first_sound_file")) {
            if (snd_config_get_string(n, &first_sound_file) < 0) return -EINVAL;
            continue;
        }
        SNDERR("Unknown field %s", id);
        return -EINVAL;
    }
    if (stream != SND_PCM_STREAM_PLAYBACK) return -EINVAL;
    if (busy_file && access(busy_file, F_OK) == 0) return -EBUSY;
    if (present_file && access(present_file, F_OK) != 0) return -ENODEV;

    tdev* d = calloc(1, sizeof *d);
    if (!d) return -ENOMEM;
    d->speed = speed > 0 ? speed : 1.0;
    d->unplug_after = unplug_after;
    d->eio_after = eio_after;
    d->stall_after = stall_after;
    d->present_file = present_file ? strdup(present_file) : NULL;
    d->first_sound_file = first_sound_file ? strdup(first_sound_file) : NULL;
    d->sound_frame = -1;
    d->chmap = chmap ? snd_pcm_chmap_parse_string(chmap) : NULL;
    d->xrun = xrun;
    d->timer = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
    if (d->timer < 0) { free(d->present_file); free(d->first_sound_file); free(d); return -errno; }

    d->io.version = SND_PCM_IOPLUG_VERSION;
    d->io.name = "tavrelo test device";
    d->io.callback = &callbacks;
    d->io.private_data = d;
    d->io.poll_fd = d->timer;
    d->io.poll_events = POLLIN;
    d->io.mmap_rw = 0;
    int err = snd_pcm_ioplug_create(&d->io, name, stream, mode);
    if (err < 0) { close(d->timer); free(d->present_file); free(d->first_sound_file); free(d); return err; }

    static const unsigned access_list[] = {SND_PCM_ACCESS_RW_INTERLEAVED};
    snd_pcm_ioplug_set_param_list(&d->io, SND_PCM_IOPLUG_HW_ACCESS, 1, access_list);
    if (nformats == 0) {
        static const unsigned def[] = {SND_PCM_FORMAT_S16_LE, SND_PCM_FORMAT_S24_3LE, SND_PCM_FORMAT_S32_LE,
                                       SND_PCM_FORMAT_FLOAT_LE};
        snd_pcm_ioplug_set_param_list(&d->io, SND_PCM_IOPLUG_HW_FORMAT, 4, def);
    } else {
        snd_pcm_ioplug_set_param_list(&d->io, SND_PCM_IOPLUG_HW_FORMAT, (unsigned)nformats, formats);
    }
    if (nchannels == 0) snd_pcm_ioplug_set_param_minmax(&d->io, SND_PCM_IOPLUG_HW_CHANNELS, 1, 8);
    else snd_pcm_ioplug_set_param_list(&d->io, SND_PCM_IOPLUG_HW_CHANNELS, (unsigned)nchannels, channels);
    if (nrates == 0) snd_pcm_ioplug_set_param_minmax(&d->io, SND_PCM_IOPLUG_HW_RATE, 8000, 768000);
    else snd_pcm_ioplug_set_param_list(&d->io, SND_PCM_IOPLUG_HW_RATE, (unsigned)nrates, rates);
    snd_pcm_ioplug_set_param_minmax(&d->io, SND_PCM_IOPLUG_HW_PERIOD_BYTES, 64, 1024 * 1024);
    snd_pcm_ioplug_set_param_minmax(&d->io, SND_PCM_IOPLUG_HW_PERIODS, 2, 64);
    snd_pcm_ioplug_set_param_minmax(&d->io, SND_PCM_IOPLUG_HW_BUFFER_BYTES, 128, 8 * 1024 * 1024);

    *pcmp = d->io.pcm;
    return 0;
}

SND_PCM_PLUGIN_SYMBOL(tavrelo_test);
