// MPEG transport streams (MTS, M2TS): 188-byte packets, or 192-byte packets with a 4-byte arrival time in
// front as AVCHD writes them. A file starts with a run of packets that holds a PAT early; it goes on while
// packets keep their sync byte, belong to the programme (the PIDs its PAT and PMT name, the reserved
// tables and null packets) and keep each PID's continuity counter.
#include <array>
#include <optional>

#include "raw/RawByteReader.h"
#include "raw/analysers/media/MediaAnalysers.h"
#include "raw/analysers/media/MediaBytes.h"

namespace quarra {
namespace {

constexpr uint64_t PacketBytes = 188;
constexpr uint8_t SyncByte = 0x47;
constexpr uint16_t PatPid = 0;
constexpr uint16_t LastTablePid = 0x1F;  // PAT, CAT, NIT, SDT, EIT, ... and the AVCHD SIT
constexpr uint16_t NullPid = 0x1FFF;
// A file's first packets carry its PAT: a run that does not is a piece from inside a stream.
constexpr uint64_t PatWithin = 8;
// Random bytes never carry this many packets that agree in everything.
constexpr uint64_t MinPackets = 4;
// Packets looked at in front of a start: a run that flows through the start means the start lies inside
// an earlier stream (packets meet sector boundaries every 47 or 12 sectors). Enough of them that most
// PIDs of the programme have shown their counters.
constexpr uint64_t BackPackets = 256;
// Packets after the start that a run from in front must also pass (fewer where the stream ends), half of
// them continuing a counter it saw (a PID may first show itself there).
constexpr uint64_t AheadPackets = 64;
constexpr uint64_t LeastAhead = 8;

struct Packet {
    uint16_t pid;
    bool unitStart;
    bool payload;
    bool discontinuity;
    uint8_t counter;
    uint32_t payloadOffset;  // from the sync byte
};

// p holds 188 bytes from a sync byte.
std::optional<Packet> ParsePacket(const uint8_t* p) {
    if (p[0] != SyncByte || (p[1] & 0x80)) return std::nullopt;  // transport error indicator
    const uint8_t control = (p[3] >> 4) & 3;
    if (control == 0) return std::nullopt;  // reserved
    Packet packet{uint16_t((p[1] & 0x1F) << 8 | p[2]), (p[1] & 0x40) != 0, (control & 1) != 0, false,
                  uint8_t(p[3] & 0x0F), 4};
    if (control & 2) {
        const uint8_t length = p[4];
        // Without payload the adaptation field fills the packet; with payload it leaves room for it.
        if (control == 2 ? length != 183 : length > 182) return std::nullopt;
        packet.discontinuity = length > 0 && (p[5] & 0x80);
        packet.payloadOffset = 5 + length;
    }
    return packet;
}

uint32_t Crc32Mpeg(const uint8_t* p, size_t length) {
    uint32_t crc = 0xFFFFFFFF;
    for (size_t i = 0; i < length; ++i) {
        crc ^= uint32_t(p[i]) << 24;
        for (int bit = 0; bit < 8; ++bit) crc = crc & 0x80000000 ? (crc << 1) ^ 0x04C11DB7 : crc << 1;
    }
    return crc;
}

// The PSI section that starts in this packet: its bytes from the table id up to and with its CRC, when
// the whole section lies in the packet and its CRC holds.
std::optional<std::pair<const uint8_t*, size_t>> Section(const uint8_t* p, const Packet& packet, uint8_t tableId) {
    if (!packet.unitStart || !packet.payload || packet.payloadOffset >= PacketBytes) return std::nullopt;
    const size_t pointer = p[packet.payloadOffset];
    const size_t at = packet.payloadOffset + 1 + pointer;
    if (at + 3 > PacketBytes || p[at] != tableId) return std::nullopt;
    const size_t length = 3 + ((p[at + 1] & 0x0F) << 8 | p[at + 2]);
    if (length < 12 || at + length > PacketBytes) return std::nullopt;
    if (Crc32Mpeg(p + at, length) != 0) return std::nullopt;  // the CRC over a whole section leaves 0
    return std::make_pair(p + at, length);
}

// The PIDs a walk has met or learned of, few in any real stream; a small table is cheaper to set up at
// every start than one entry per possible PID.
class PidTable {
public:
    struct Entry {
        uint16_t pid;
        int8_t counter;  // -1 until a packet of the PID was taken
        bool known;      // named by the PAT or a PMT
        bool pmt;        // carries a PMT
    };

    Entry* Find(uint16_t pid) {
        for (size_t i = 0; i < m_count; ++i)
            if (m_entries[i].pid == pid) return &m_entries[i];
        return nullptr;
    }
    // The entry of pid, added when missing; null once the table is full.
    Entry* Get(uint16_t pid) {
        if (Entry* entry = Find(pid)) return entry;
        if (m_count == m_entries.size()) return nullptr;
        m_entries[m_count] = Entry{pid, -1, false, false};
        return &m_entries[m_count++];
    }
    // Keeps what the programme names, forgets the counters.
    void ForgetCounters() {
        for (size_t i = 0; i < m_count; ++i) m_entries[i].counter = -1;
    }

private:
    std::array<Entry, 64> m_entries;
    size_t m_count = 0;
};

// What the walk has learned of the programme and where each PID's counter stands.
struct StreamState {
    PidTable pids;
    bool programKnown = false;  // a PMT was read: from then on only known PIDs belong
    bool patSeen = false;
    // Past a start whose stream in front is in question: packets whose counters go on from there.
    bool proving = false;
    uint64_t evidence = 0;

    void Learn(uint16_t pid, bool isPmt) {
        if (PidTable::Entry* entry = pids.Get(pid)) {
            entry->known = true;
            entry->pmt = entry->pmt || isPmt;
        }
    }

    void ReadPat(const uint8_t* p, const Packet& packet) {
        const auto section = Section(p, packet, 0x00);
        if (!section) return;
        patSeen = true;
        const auto [s, length] = *section;
        for (size_t i = 8; i + 4 <= length - 4; i += 4) {
            const uint16_t number = uint16_t(s[i] << 8 | s[i + 1]);
            Learn(uint16_t((s[i + 2] & 0x1F) << 8 | s[i + 3]), number != 0);  // programme 0 names the NIT
        }
    }

    void ReadPmt(const uint8_t* p, const Packet& packet) {
        const auto section = Section(p, packet, 0x02);
        if (!section) return;
        const auto [s, length] = *section;
        Learn(uint16_t((s[8] & 0x1F) << 8 | s[9]), false);  // PCR PID
        size_t i = 12 + ((s[10] & 0x0F) << 8 | s[11]);
        for (; i + 5 <= length - 4; i += 5 + ((s[i + 3] & 0x0F) << 8 | s[i + 4]))
            Learn(uint16_t((s[i + 1] & 0x1F) << 8 | s[i + 2]), false);
        programKnown = true;
    }

    // Whether the packet continues the stream; takes it in when it does.
    bool Accept(const uint8_t* p, const Packet& packet) {
        const uint16_t pid = packet.pid;
        PidTable::Entry* entry = pid == NullPid ? nullptr : pids.Get(pid);
        const bool table = pid <= LastTablePid || pid == NullPid;
        if (programKnown && !table && !(entry && entry->known)) return false;
        if (entry) {
            const int last = entry->counter;
            if (last >= 0 && !packet.discontinuity) {
                // A payload packet counts on by one (or repeats once); one without payload keeps the count.
                const bool next = packet.counter == ((last + 1) & 0x0F);
                if (packet.payload ? !(next || packet.counter == last) : packet.counter != last) return false;
            }
            if (proving && last >= 0) ++evidence;
            entry->counter = int8_t(packet.counter);
        }
        if (pid == PatPid) ReadPat(p, packet);
        else if (entry && entry->pmt) ReadPmt(p, packet);
        return true;
    }
};

// The packet size and where the sync byte sits in a packet, from the first bytes of a run.
struct Form {
    uint64_t stride;
    uint64_t syncOffset;
};

bool SyncsAt(const uint8_t* s, const Form& form, int count) {
    for (int i = 0; i < count; ++i)
        if (s[form.syncOffset + i * form.stride] != SyncByte) return false;
    return true;
}

constexpr Form Forms[] = {{PacketBytes, 0}, {PacketBytes + 4, 4}};

// Walks packets from offset from until one does not belong, or until the offset stop; returns the end
// of the last packet that belonged.
uint64_t Walk(CRawByteReader& reader, const Form& form, StreamState& state, uint64_t from, uint64_t stop,
              uint64_t& packets) {
    uint64_t pos = from;
    while (pos < stop && pos + form.stride <= reader.Limit()) {
        const uint8_t* p = reader.At(pos + form.syncOffset, PacketBytes);
        if (!p) break;
        const auto packet = ParsePacket(p);
        if (!packet || !state.Accept(p, *packet)) break;
        pos += form.stride;
        ++packets;
    }
    return pos;
}

// True when packets in front of the start run on into the file as if they were one stream.
bool FlowsInFromBefore(IStorageDev& device, uint64_t startSector, const Form& form, const StreamState& learned) {
    const uint64_t backSectors = std::min<uint64_t>(startSector, (BackPackets * form.stride + SectorSize - 1) / SectorSize);
    const uint64_t target = backSectors * SectorSize;
    const uint64_t before = target / form.stride;
    if (before < 2) return false;
    CRawByteReader reader(device, startSector - backSectors);
    // The last unbroken run of packets up to the start (a stream that began inside the window, or another
    // file's end, lies in front of it), knowing the programme that the file names.
    StreamState state;
    uint64_t packets = 0;
    for (uint64_t from = target - before * form.stride; from < target;) {
        state.pids = learned.pids;
        state.pids.ForgetCounters();
        state.programKnown = learned.programKnown;
        packets = 0;
        from = Walk(reader, form, state, from, target, packets);
        if (from < target) from += form.stride;
    }
    if (packets < MinPackets) return false;
    state.proving = true;
    const uint64_t stop = target + AheadPackets * form.stride;
    const uint64_t ahead = (Walk(reader, form, state, target, stop, packets) - target) / form.stride;
    return ahead >= LeastAhead && 2 * state.evidence >= ahead;
}

}  // namespace

int FileTransportStreamAnalyser::Recognize(const uint8_t* s, CRawFileInfo& info, CRAWSearchController*) {
    for (const Form& form : Forms) {
        // Three packets start in the first sector; each must parse.
        if (!SyncsAt(s, form, 3)) continue;
        bool parsed = true;
        for (int i = 0; i < 3 && parsed; ++i) {
            const uint8_t* p = s + form.syncOffset + i * form.stride;
            parsed = (p[1] & 0x80) == 0 && ((p[3] >> 4) & 3) != 0;
        }
        if (!parsed) continue;
        info.typeId = m_typeId;
        return 1;
    }
    return 0;
}

int FileTransportStreamAnalyser::ComputeSize(CRawFileInfo& info, IStorageDev& device) {
    CRawByteReader reader(device, info.startSector);
    reader.SetLimit(media::MaxFileSize());
    const uint8_t* first = reader.At(0, SectorSize);
    for (const Form& form : Forms) {
        if (!first || !SyncsAt(first, form, 2)) continue;
        StreamState state;
        uint64_t packets = 0;
        Walk(reader, form, state, 0, PatWithin * form.stride, packets);
        if (!state.patSeen) continue;
        // Before the long walk: a start inside a stream is met at every few sectors of it.
        if (info.startSector > 0 && FlowsInFromBefore(device, info.startSector, form, state)) break;
        const uint64_t end = Walk(reader, form, state, packets * form.stride, UINT64_MAX, packets);
        if (packets < MinPackets) continue;
        info.size = end;
        return 1;
    }
    // No programme starts here: random bytes, or a piece of a stream that began further up.
    info.typeId = -1;
    return 0;
}

}  // namespace quarra
