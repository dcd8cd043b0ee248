#pragma once
// What the phases of a folder import share: their events, the names they
// show, the unchanged test and the batches' figures.

#include <string>
#include <string_view>

#include <boost/json/value.hpp>

#include "app/app_handle.hpp"
#include "entity/record/record.hpp"
#include "repository/library/library_files_repository.hpp"
#include "service/library/folder_import.hpp"

namespace tavrelo::service::library::import {

inline void emit_quietly(const AppHandle& app, std::string_view event, const boost::json::value& payload) noexcept {
    try {
        app.emit(event, payload);
    } catch (...) {
        // Progress is informative: a lost event never stops the run.
    }
}

template <class Record>
void emit_record(const AppHandle& app, std::string_view event, const Record& record) noexcept {
    try {
        emit_quietly(app, event, entity::record::to_json(record));
    } catch (...) {
        // the window may be gone; the import goes on without its events
    }
}

// The file name shown in the progress: "?" for none or not UTF-8.
std::string progress_file_name(const std::string& path);

// The stored id of `path` when the indexed map holds it with the file's
// current whole-second modification time, else null.
const std::string* unchanged_file_id(const std::string& path, const repository::library::IndexedFileMap& indexed);

}  // namespace tavrelo::service::library::import
