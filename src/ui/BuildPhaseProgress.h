#pragma once
#include <cstdint>
#include <string>

namespace quarra {

// One bar over everything a session does after its scan: the folder trees (as many stages as the
// readers report), then the check of deleted pictures, then the check of every picture. Each
// stage fills a part of the bar of its own, so a new stage never sends the bar back.
class BuildPhaseProgress {
public:
    static constexpr int64_t Steps = 1000;

    // stage is the session's stage text; the two checks are told apart from the tree stages by
    // these texts. Returns the position in 0..Steps, never below an earlier answer.
    BuildPhaseProgress(std::u16string checkingDeleted, std::u16string checkingAll);
    int64_t Update(const std::u16string& stage, int64_t position, int64_t range);

private:
    void Enter(const std::u16string& stage);

    std::u16string m_checkingDeleted;
    std::u16string m_checkingAll;
    std::u16string m_stage;
    int64_t m_base = 0;  // where the current stage starts
    int64_t m_span = 0;  // how much of the bar it may fill
    int64_t m_shown = 0;
};

}  // namespace quarra
