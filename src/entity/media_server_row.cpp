/*
 * Places the codecs of the account record and the credentials record here, and decodes a database
 * row into either one through the shared row reader.
 */
#include "entity/media_server_row.hpp"

#include "entity/record/codec.hpp"

namespace tavrelo::entity {

TAVRELO_RECORD_CODEC(MediaServerRow)
TAVRELO_RECORD_CODEC(ServerCredentials)

MediaServerRow decode_media_server_row(const helper::database::Row& row) {
    return record::from_row<MediaServerRow>(row);
}
ServerCredentials decode_server_credentials_row(const helper::database::Row& row) {
    return record::from_row<ServerCredentials>(row);
}

}  // namespace tavrelo::entity
