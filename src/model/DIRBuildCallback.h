#pragma once
#include <cstdint>
#include <string>

namespace quarra {

// Progress sink of directory builds, RAW tree builds and the exFAT reader.
// Every operation that returns int answers 0 to go on and -1 when the user has cancelled.
class IDIRBuildCallback {
public:
    virtual ~IDIRBuildCallback() = default;
    // Shows the text and starts a progress range 0..range at 0; restarts the elapsed time.
    virtual int BeginStage(const std::u16string& text, int64_t range) = 0;
    virtual int Advance(int64_t delta) = 0;
    virtual int SetPosition(int64_t position) = 0;
    virtual int FinishStage() = 0;
    // Cheap enough to call in inner loops: refreshes the elapsed time at most every 500 ms.
    virtual int Poll() = 0;
    virtual int GetTotal() { return 1; }
    virtual void SetTotal(int /*total*/) {}
    virtual bool IsCancelled() { return false; }
    // Localised text of a string-table entry ("Disposing lost files...", "LostFiles%d").
    virtual std::u16string GetText(int stringId) = 0;
};

}  // namespace quarra
