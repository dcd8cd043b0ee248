#pragma once
// The folder that identifies an album: the folder of one of its files, or
// the folder above it when that one is a disc folder ("CD1", "Disc 2"), so
// that the discs of one album stored in sub-folders form one album.

#include <string>
#include <string_view>

namespace tavrelo::service::library {

// The text before the path's last "/" or "\" (empty when there is none);
// when that folder's own name is a disc folder and a non-empty text stands
// before its own last separator, that text instead. A substring of `path`;
// pure, any thread.
std::string album_folder(std::string_view path);

}  // namespace tavrelo::service::library
