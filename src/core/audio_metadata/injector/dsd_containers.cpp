// DSF and DFF carry an ID3v2 tag inside their container; their writers are
// not built yet, so such files are refused before anything is read.

#include "core/audio_metadata/injector/injector.hpp"

namespace tavrelo::core::audio_metadata::injector {

void write_dsf_tags(const std::string&, const PreparedTagEdit&) { throw InjectError::unsupported("dsf"); }
void write_dff_tags(const std::string&, const PreparedTagEdit&) { throw InjectError::unsupported("dff"); }

}  // namespace tavrelo::core::audio_metadata::injector
