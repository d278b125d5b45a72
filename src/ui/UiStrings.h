/*
 * Gives each text the desktop program shows a fixed number, and turns the text stored under a
 * number into a QString. UiText fetches the UTF-16 text with GetString and copies it into a
 * QString. UiFormat builds on UiText: it fills printf-style places with arguments that are already
 * strings. No width, precision or flags are parsed.
 */
#pragma once
#include <initializer_list>

#include <QString>

#include "model/StringTable.h"

namespace quarra {

// Numbers of the texts the desktop program shows (English in the string table, translations in
// the language tables). 9000 and up are texts of our own.
enum UiString : int {
    // The values are the numbers the texts are stored under, not positions. Entries need not be in
    // order (StrTotalIn, 327, stands before 320), but changing a value detaches the name from its
    // texts.
    StrTipHome = 102,
    StrTipBack = 103,
    StrTipNext = 104,
    StrNoFilesFound = 106,
    StrBuildingTree = 107,
    StrAbortBuilding = 108,
    StrBuildCancelling = 109,
    StrLayoutDisk = 179,
    StrLayoutDrive = 180,
    StrLayoutSize = 181,
    StrStopSearching = 185,
    StrSearching = 186,
    StrScanCancelling = 187,
    StrShowHideDetails = 188,
    StrLeaveBrowser = 190,
    StrLoadingTitle = 191,
    StrPreviewExtractFailed = 192,
    StrAborting = 194,
    StrModeLostPartition = 210,
    StrModeDeleted = 211,
    StrModeComplete = 212,
    StrModeDigitalMedia = 213,
    StrNeedsWindows = 214,
    StrMainWindowFailed = 216,
    StrLegendUnknown = 218,
    StrTipLegendUnknown = 219,
    StrLegendDeleted = 220,
    StrTipLegendDeleted = 221,
    StrLegendRaw = 222,
    StrTipLegendRaw = 223,
    StrLegendCompressed = 224,
    StrTipLegendCompressed = 225,
    StrLegendEncrypted = 226,
    StrTipLegendEncrypted = 227,
    StrCheckFilesToSave = 229,
    StrCannotPreview = 231,
    StrCannotPreviewFolder = 232,
    StrCannotPreviewEncrypted = 233,
    StrPreviewTooBig = 234,
    StrPreviewFailed = 235,
    StrListName = 236,
    StrListSize = 237,
    StrListType = 238,
    StrListModified = 239,
    StrListFilesCount = 240,
    StrListCreated = 241,
    StrListAccessed = 242,
    StrBrowserSubtitle = 243,
    StrSearchFiles = 244,
    StrTipSearchFiles = 245,
    StrFindFile = 246,
    StrTipFindFile = 247,
    StrThumbnail = 248,
    StrTipThumbnail = 249,
    StrTipUp = 250,
    StrTipSelectAll = 251,
    StrTipDeselectAll = 252,
    StrFilesTab = 253,
    StrSaveNext = 254,
    StrTipSaveNext = 255,
    StrTabText = 258,
    StrTabHex = 259,
    StrTabPicture = 260,
    StrHexOffset = 261,
    StrUpdate = 275,
    StrSelectDriveWarning = 279,
    StrFileSystemUnknown = 280,
    StrColumnVolume = 281,
    StrColumnDevice = 282,
    StrColumnDrive = 283,
    StrColumnCapacity = 284,
    StrColumnInformation = 285,
    StrSelectDriveHeader = 286,
    StrAdvancedSettings = 287,
    StrTipAdvancedSettings = 288,
    StrRefresh = 289,
    StrTipRefresh = 290,
    StrTipDriveNext = 291,
    StrNeedsNt = 310,
    StrAlreadyRunning = 311,
    StrNext = 314,
    StrBack = 315,
    StrHome = 316,
    StrNotAPicture = 317,
    StrCalculating = 318,
    StrTotalIn = 327,
    StrLayoutOnDisk = 320,
    StrLayoutOnPartition = 321,
    StrLayoutSizeLine = 322,
    StrPreviewTitle = 330,
    StrNeedsAdministrator = 332,
    StrSelectedIn = 348,
    StrUp = 351,
    StrSelectAll = 352,
    StrDeselectAll = 353,
    StrHelp = 360,

    StrOpenImage = 9001,
    StrTipOpenImage = 9002,
    StrOpenAsAdministrator = 9003,
    StrTipOpenAsAdministrator = 9004,
    StrImageFilter = 9005,
    StrImageCannotOpen = 9006,
    StrSetLocaleFailed = 9007,
    StrAddYourLanguage = 9008,
    StrCannotBeRead = 9009,
    StrDiskImages = 9010,
    StrElapsedTime = 9011,
    StrTimeLeft = 9012,
    StrFilesIdentified = 9013,
    StrTotalFilesFound = 9014,
    StrFatBoot = 9015,
    StrFatFolders = 9016,
    StrNtfsBoot = 9017,
    StrNtfsFileRecords = 9018,
    StrCancel = 9019,
    StrRemainingTime = 9020,
    StrBuildDialogCaption = 9021,
    StrFullScanCaption = 9022,
    StrDrivePageSubtitle = 9023,
    StrCrashed = 9025,
    StrCrashLogKept = 9026,
    StrUnreadableSectors = 9027,
    StrStopKeepsFound = 9028,
    StrNoPermission = 9029,
    StrDriveCannotOpen = 9030,
    StrRestartAsAdministrator = 9031,
    StrPartitionNumber = 9032,
    StrMountedAt = 9033,
    StrRemovable = 9034,
    StrFoundFilesTitle = 9035,
    StrFilesFound = 9036,
    StrColumnName = 9038,
    StrColumnSize = 9039,
    StrScanFailed = 9040,
    StrImageFile = 9041,
    StrUnknownDisk = 9042,
    StrLanguage = 9043,
    // The preview (9300 and up).
    StrLoadingFile = 9301,
    StrAbort = 9302,
    StrFitToWindow = 9303,
    StrActualSize = 9304,
    // The file browser (9400 and up).
    StrLegendDamaged = 9400,
    StrTipLegendDamaged = 9401,
    StrRecoverFile = 9402,
    StrPreviewFile = 9403,
    StrNoticeStopped = 9404,
    StrNoticeUnreadable = 9405,
    StrNoticeSuggested = 9406,
    StrNoticeNotRecognised = 9407,
    StrNoticeRecordsLost = 9408,
    StrNoticeStageFailed = 9409,
    StrNoFilesAdvice = 9410,
    StrReadingDrives = 9700,
    StrAdministratorFailed = 9701,
    StrNoPkexec = 9702,
    StrElevationRefused = 9703,
    StrDeviceFailing = 9280,
};

// The current text of a number, for Qt.
inline QString UiText(int id) {
    // GetString returns the text by value. The local keeps the buffer alive while QString copies
    // it. The explicit length means no terminator is needed.
    const std::u16string text = GetString(id);
    return QString::fromUtf16(text.data(), static_cast<qsizetype>(text.size()));
}

// A text whose printf-style places (%s, %d, %u, %c) take the arguments in order; "%%" is a percent
// sign. The tables keep the printf form, so the same text serves every front end.
inline QString UiFormat(int id, std::initializer_list<QString> arguments) {
    // The arguments are finished strings, so %d, %u and %c only mark a place, just like %s. A
    // number must be converted to QString by the caller.
    const QString text = UiText(id);
    QString out;
    auto next = arguments.begin();
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        // The bound check leaves a lone '%' at the very end as a literal; there is no character
        // after it to read.
        if (c == QLatin1Char('%') && i + 1 < text.size()) {
            const QChar kind = text[i + 1];
            // "%%" writes one '%' and skips the second, so "100%%" gives "100%".
            if (kind == QLatin1Char('%')) {
                out += c;
                ++i;
                continue;
            }
            if (kind == QLatin1Char('s') || kind == QLatin1Char('d') || kind == QLatin1Char('u') ||
                kind == QLatin1Char('c')) {
                // Arguments are used in order. Once they run out, a place becomes nothing, so "%s
                // of %s" with {"3"} gives "3 of ". Arguments beyond the last place are ignored.
                if (next != arguments.end()) out += *next++;
                ++i;
                continue;
            }
        }
        // Every other character is copied as it is. This includes a '%' before any letter not
        // handled above, so "%5d" stays "%5d" and "%x" stays "%x".
        out += c;
    }
    return out;
}

}  // namespace quarra
