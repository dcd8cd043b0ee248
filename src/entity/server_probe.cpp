/*
 * Applies the codec macro to the three server-answer records, declared kJsonOut.
 */
#include "entity/server_probe.hpp"

#include "entity/record/codec.hpp"

namespace tavrelo::entity {

TAVRELO_RECORD_CODEC(ServerProbeInfo)
TAVRELO_RECORD_CODEC(ServerProbeResult)
TAVRELO_RECORD_CODEC(DiscoveredServerRow)

}  // namespace tavrelo::entity
