/*
 * Turns a finished session's queued events into one translated sentence each, in the order the
 * session hands them over, and then adds one sentence for unreadable sectors taken from the
 * progress statistics. Event kinds not listed add nothing.
 */
#include "ui/SessionNotices.h"

#include "scanflow/ScanSession.h"
#include "storage/IStorageDev.h"
#include "ui/FileListModel.h"
#include "ui/UiStrings.h"

namespace quarra {

QStringList TakeSessionNotices(ScanSession& session) {
    QStringList notices;
    for (const SessionEvent& event : session.TakeEvents()) {
        switch (event.kind) {
            case SessionEvent::ScanStopped: {
                const uint64_t total = session.Device() ? session.Device()->GetSectorCount() : 0;
                // The stop position is shown as a share of the device's sectors. For example,
                // stopping at sector 500 of 2000 gives 25.0. With no device, or zero sectors, it
                // reads 0.0 rather than dividing by zero.
                const double percent = total ? 100.0 * static_cast<double>(event.value) / static_cast<double>(total) : 0;
                notices << UiFormat(StrNoticeStopped, {QString::number(percent, 'f', 1)});
                break;
            }
            case SessionEvent::SuggestedInstead:
                notices << UiFormat(StrNoticeSuggested, {QString::number(event.value)});
                break;
            case SessionEvent::VolumeNotRecognised: notices << UiText(StrNoticeNotRecognised); break;
            case SessionEvent::RecordsLost: notices << UiFormat(StrNoticeRecordsLost, {QString::number(event.value)}); break;
            case SessionEvent::StageFailed:
                notices << UiFormat(StrNoticeStageFailed, {QString::fromStdString(event.text)});
                break;
            default: break;
        }
    }
    const uint64_t unreadable = session.Progress().statistics.UnreadableSectors;
    // Sectors are counted as 512 bytes each, so 8 unreadable sectors show as the size text for
    // 4096 bytes.
    if (unreadable > 0) notices << UiFormat(StrNoticeUnreadable, {FileSizeText(unreadable * 512)});
    return notices;
}

}  // namespace quarra
