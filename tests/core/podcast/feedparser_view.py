"""What feedparser makes of a feed, with the episode rules of our reader
applied on top (first usable audio element, video skipped, first of each
guid), as JSON for the feed reader's cross-check."""
import json
import sys

import feedparser

VIDEO_EXTENSIONS = (".m4v", ".mov", ".mkv", ".webm")


def audio_of(entry):
    for enclosure in entry.get("enclosures", []):
        href = (enclosure.get("href") or "").strip()
        if href:
            return href, enclosure.get("type") or ""
    for content in entry.get("media_content", []):
        kind = content.get("type")
        if kind is not None and not kind.startswith("audio/"):
            continue
        url = (content.get("url") or "").strip()
        if url:
            return url, kind or ""
    return None


def view(path):
    parsed = feedparser.parse(path)
    seen = set()
    episodes = []
    for entry in parsed.entries:
        audio = audio_of(entry)
        if audio is None:
            continue
        url, kind = audio
        bare = url.split("?")[0].split("#")[0].lower()
        if kind.startswith("video/") or bare.endswith(VIDEO_EXTENSIONS):
            continue
        guid = entry.get("id") or url
        if guid in seen:
            continue
        seen.add(guid)
        episodes.append({"guid": guid, "title": entry.get("title", ""), "audio_url": url})
    return {"title": parsed.feed.get("title", ""), "episodes": episodes}


if __name__ == "__main__":
    # One line of JSON per feed named on the command line.
    for path in sys.argv[1:]:
        print(json.dumps(view(path)))
