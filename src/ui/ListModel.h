#pragma once
#include <cstdint>
#include <string>

namespace quarra {

// What a list control shows, asked row by row and cell by cell. Rows and columns count from 0.
class IListModel {
public:
    virtual ~IListModel() = default;
    virtual int GetRowCount() const = 0;
    virtual bool IsGroupRow(int /*row*/) const { return false; }
    virtual int SpareQuery(int /*row*/) const { return 0; }
    virtual std::string GetCellText(int /*row*/, int /*column*/) const { return {}; }
    virtual uint64_t GetCellNumber(int /*row*/, int /*column*/) const { return 0; }
    virtual int GetCellInteger(int /*row*/, int /*column*/) const { return 0; }
    virtual int SpareQuery2(int /*row*/) const { return 0; }
    virtual int GetCellCustom(int /*row*/, int /*column*/) const { return 0; }
    virtual int GetCellOrdinal(int /*row*/, int /*column*/) const { return -1; }
    virtual uint64_t GetCellTime(int /*row*/, int /*column*/) const { return 0; }
    virtual void SpareOperation(int /*row*/, int /*column*/, int /*value*/) {}
    virtual bool IsFolderRow(int /*row*/) const { return false; }
    virtual int GetRowIcon(int /*row*/) const { return -1; }
    virtual int GetRowCheckState(int /*row*/) const { return -1; }
    virtual void ToggleRowCheck(int /*row*/) {}
    virtual uint32_t GetRowTextColour(int /*row*/) const { return 0x1E1E1E; }
};

}  // namespace quarra
