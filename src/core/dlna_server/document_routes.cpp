/*
 * Fills the route table with the real handlers; route_dlna_request answers 501 for a handler that
 * is left empty, so set each one.
 */
#include "core/dlna_server/document_routes.hpp"

#include "core/dlna_server/control.hpp"
#include "core/dlna_server/descriptions.hpp"

namespace tavrelo::core::dlna_server {

DlnaDocumentRoutes dlna_document_routes() {
    DlnaDocumentRoutes routes;
    routes.device_description = serve_device_description;
    routes.service_description = scpd_document;
    routes.control = handle_dlna_control;
    return routes;
}

}  // namespace tavrelo::core::dlna_server
