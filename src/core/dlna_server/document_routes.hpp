#pragma once
// The media server's own handlers of its description and control paths,
// the ones every server start uses unless a test hands in others.

#include "core/dlna_server/server.hpp"

namespace tavrelo::core::dlna_server {

// /description.xml, /service/{name} and /control/{service}.
DlnaDocumentRoutes dlna_document_routes();

}  // namespace tavrelo::core::dlna_server
