#pragma once
// The Denon and Marantz line protocol (TCP port 23): ASCII lines ended by
// one CR, a two-letter code and its parameter. Covers both zones, the
// listening mode, bass and treble, the user's source names and the
// network-audio screen.

#include <string>
#include <utility>
#include <vector>

#include "core/amp_remote/amp_driver.hpp"

namespace tavrelo::core::amp_remote {

// The source and listening-mode tables a new Denon session starts with.
const std::vector<entity::IdName>& denon_source_table();
const std::vector<entity::IdName>& denon_mode_table();

class DenonDriver final : public AmpDriver {
public:
    std::vector<std::string> status_queries() override;
    std::string keepalive_query() override;
    std::chrono::milliseconds command_gap() const override;
    std::vector<std::string> encode_command(const entity::AmpCommand& command, const AmpSharedView& view) override;
    std::size_t parse_replies(std::string_view data, AmpSharedView& view) override;

private:
    void apply_line(std::string_view line, AmpSharedView& view);
    void apply_zone2(std::string_view line, std::string_view rest, entity::AmpState& state, entity::AmpCaps& caps);
    void apply_source_names(std::string_view line, AmpSharedView& view);
    void apply_screen(std::string_view rest, entity::NetState& net);
    std::string mode_label(std::string_view code);
    void rebuild_inputs(entity::AmpCaps& caps) const;

    // (code, the user's name), one pair per code, from "SSFUN" replies.
    std::vector<std::pair<std::string, std::string>> source_names_;
    // Codes reported hidden by "SSSOD … DEL".
    std::vector<std::string> deleted_sources_;
    // Labels made for codes outside the mode table, most recent last.
    std::vector<std::pair<std::string, std::string>> labels_;
};

}  // namespace tavrelo::core::amp_remote
