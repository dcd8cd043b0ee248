#include "helper/uuid/uuid_v4.hpp"

#include <openssl/err.h>
#include <openssl/rand.h>

#include <boost/uuid/uuid.hpp>
#include <boost/uuid/uuid_io.hpp>

#include <stdexcept>

namespace tavrelo::helper::uuid {

std::string new_uuid_v4() {
    boost::uuids::uuid id{};
    if (RAND_bytes(id.data, static_cast<int>(id.size())) != 1)
        throw std::runtime_error("RAND_bytes: " + std::to_string(ERR_get_error()));
    // RFC 4122: version 4 in the high nibble of byte 6, variant 10xx in byte 8.
    id.data[6] = static_cast<std::uint8_t>((id.data[6] & 0x0F) | 0x40);
    id.data[8] = static_cast<std::uint8_t>((id.data[8] & 0x3F) | 0x80);
    return boost::uuids::to_string(id);
}

}  // namespace tavrelo::helper::uuid
