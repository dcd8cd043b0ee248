#include "core/dlna_client/catalog.hpp"

#include <unordered_set>

#include "core/dlna_client/client.hpp"
#include "core/dlna_client/didl.hpp"
#include "helper/xml/xml.hpp"

namespace tavrelo::core::dlna_client {

namespace {

struct PendingContainer {
    std::string id;
    std::string path;
    unsigned depth = 0;
};

}  // namespace

std::vector<remote::RemoteSong> dlna_folder_songs(const helper::http::HttpClient& http, const remote::DlnaClient& client,
                                                  std::string_view folder_id, const remote::ImportReporter& report) {
    std::string title;
    try {
        title = dlna_list_containers(http, client.description_url, folder_id);
    } catch (const remote::RemoteFailure&) {
        // Without the folder's own title its children's paths begin with "/".
    }
    std::vector<remote::RemoteSong> songs;
    std::unordered_set<std::string> browsed, taken, resources;
    std::vector<PendingContainer> stack{{std::string(folder_id), std::move(title), 0}};
    while (!stack.empty()) {
        PendingContainer entry = std::move(stack.back());
        stack.pop_back();
        if (entry.depth > kMaxDlnaDepth || !browsed.insert(entry.id).second) continue;
        std::uint64_t start = 0;
        std::unordered_set<std::string> listed;  // every entry id this container's pages gave
        for (std::uint32_t page_number = 0;; ++page_number) {
            const auto page = dlna_browse(http, client.description_url, entry.id, true,
                                          static_cast<std::uint32_t>(start), kBrowsePage);
            const auto children = parse_didl_containers(page.result);
            // Pushed last first, so that a page's children are read in
            // document order.
            for (auto it = children.rbegin(); it != children.rend(); ++it)
                if (!browsed.count(it->id)) stack.push_back({it->id, entry.path + "/" + it->name, entry.depth + 1});
            bool any_new = false;
            for (const auto& child : children)
                if (listed.insert(child.id).second) any_new = true;
            for (const auto& element : helper::xml::xml_element_slices(page.result, "item")) {
                if (auto raw = helper::xml::xml_attribute(element.element, "id"); raw && listed.insert(*raw).second)
                    any_new = true;
                std::string resource;
                auto song = parse_didl_item(element, entry.path, entry.id, &resource);
                if (!song || taken.count(song->id)) continue;
                // Servers such as minidlna list one file under several
                // virtual containers (all music, artist, album, genre,
                // folders …), each time with an id of its own: an item that
                // refers to one already taken, or serves the same resource,
                // is the same track.
                const auto ref = helper::xml::xml_attribute(element.element, "refID");
                if (ref && taken.count(*ref)) continue;
                if (!resources.insert(std::move(resource)).second) continue;
                taken.insert(song->id);
                if (ref) taken.insert(*ref);
                if (song->cover_art) song->cover_art = remote::rebase_url_host(client.description_url, *song->cover_art);
                songs.push_back(std::move(*song));
            }
            start += page.number_returned;
            if (page.number_returned == 0) break;
            if (page.total_matches > 0 && start >= page.total_matches) break;
            // A server that reports no total and answers pages of nothing
            // new (or ignores the index) ends the container here.
            if (page.total_matches == 0 && !any_new) break;
            if (page_number + 1 >= kMaxDlnaPages || start >= 0xFFFFFFFFull) break;
        }
        if (report) report(entity::ImportEvent{entity::ImportListed{songs.size()}});
        if (songs.size() > remote::kMaxCatalogueSongs)
            throw remote::RemoteFailure("catalogue du serveur trop grand : plus de " +
                                        std::to_string(remote::kMaxCatalogueSongs) + " morceaux");
    }
    return songs;
}

}  // namespace tavrelo::core::dlna_client
