/*
 * Instantiates the favourite-station codec and wraps its row decoding in a plain function.
 */
#include "entity/radio_station.hpp"

#include "entity/record/codec.hpp"

namespace tavrelo::entity {

TAVRELO_RECORD_CODEC(RadioStation)

RadioStation decode_radio_station_row(const helper::database::Row& row) { return record::from_row<RadioStation>(row); }

}  // namespace tavrelo::entity
