// Preloaded into the program by a tray test: the tray library's first
// g_bus_get answers 1.5 s late, so the library sees the tray host's name
// before it has its own connection (the order a busy machine sometimes
// gives). The program loads GLib itself, later than this file, so GLib's
// functions are looked up in its libraries when they are first needed.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <gio/gio.h>
#include <stdlib.h>
#include <string.h>

typedef void (*BusGet)(GBusType, GCancellable*, GAsyncReadyCallback, gpointer);
typedef guint (*TimeoutAdd)(guint, GSourceFunc, gpointer);
typedef gpointer (*Ref)(gpointer);
typedef void (*Unref)(gpointer);

typedef struct {
    GAsyncReadyCallback callback;
    gpointer data;
    GAsyncResult* result;
} Late;

static void* in(const char* library, const char* name) {
    return dlsym(dlopen(library, RTLD_LAZY | RTLD_NOLOAD), name);
}

static gboolean answer(gpointer p) {
    Late* late = p;
    late->callback(NULL, late->result, late->data);
    ((Unref)in("libgobject-2.0.so.0", "g_object_unref"))(late->result);
    free(late);
    return G_SOURCE_REMOVE;
}

static void hold(GObject* source, GAsyncResult* result, gpointer p) {
    (void)source;
    Late* late = p;
    late->result = ((Ref)in("libgobject-2.0.so.0", "g_object_ref"))(result);
    ((TimeoutAdd)in("libglib-2.0.so.0", "g_timeout_add"))(1500, answer, late);
}

void g_bus_get(GBusType type, GCancellable* cancellable, GAsyncReadyCallback callback, gpointer data) {
    static gboolean delayed;
    BusGet real = (BusGet)in("libgio-2.0.so.0", "g_bus_get");
    Dl_info caller;
    if (!delayed && dladdr(__builtin_return_address(0), &caller) && caller.dli_fname &&
        strstr(caller.dli_fname, "appindicator") != NULL) {
        delayed = TRUE;
        Late* late = calloc(1, sizeof *late);
        late->callback = callback;
        late->data = data;
        real(type, cancellable, hold, late);
        return;
    }
    real(type, cancellable, callback, data);
}
