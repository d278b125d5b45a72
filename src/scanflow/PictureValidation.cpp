/*
 * Marks damaged JPEGs after a scan in two passes. The reassembly outcomes are counted first and
 * those judged Damaged are flagged. Then, when both a root and a device are given, carved JPEGs
 * are reassembled and each carved JPEG file with data is decoded through a content reader and
 * flagged when the validator finds it Broken. The summary counts both passes together.
 */
#include "scanflow/PictureValidation.h"

#include "model/FileNode.h"
#include "model/TreeWalk.h"
#include "recovery/CarvedJpegReassembly.h"
#include "recovery/FileContentReader.h"
#include "recovery/JpegValidator.h"
#include "scanflow/FileSelection.h"
#include "scanflow/FileTypeFilter.h"

namespace quarra {

namespace {

// Has properties, is not a file-system node, has no children and lacks the directory attribute.
bool IsFile(const CFileNode& node) {
    const IFileProperties* p = node.GetFileProperties();
    return p != nullptr && !node.IsFileSystemNode() && node.GetFirstChild() == nullptr &&
           (p->GetAttributes() & FileAttrDirectory) == 0;
}

// A node that cannot be opened counts as not damaged, yet the caller has already counted it as
// checked. Failed or empty reads reach the validator as 0 bytes.
bool Damaged(CFileContentReader& reader, const CFileNode& node) {
    if (!reader.Open(node)) return false;
    JpegValidateOptions options;
    options.Size = reader.Length();
    const JpegValidation v = CJpegValidator::Validate(
        [&reader](uint64_t offset, uint8_t* buffer, size_t length) -> size_t {
            const int64_t n = reader.Read(offset, buffer, length);
            return n > 0 ? size_t(n) : 0;
        },
        options);
    return v.Verdict == EJpegVerdict::Broken;
}

}  // namespace

PictureCheckSummary MarkDamagedPictures(CFileNode* root, IStorageDev* device,
                                        const std::vector<JpegReassemblyOutcome>& reassembled,
                                        const std::function<bool(size_t done, size_t total)>& progress) {
    PictureCheckSummary summary;
    for (const JpegReassemblyOutcome& o : reassembled) {
        if (o.Node == nullptr || o.Node->GetFileProperties() == nullptr) continue;
        // Unchecked outcomes are not counted; every other outcome counts as checked, and only
        // Damaged is flagged.
        if (o.State == EJpegReassemblyState::Unchecked) continue;
        ++summary.checked;
        if (o.State != EJpegReassemblyState::Damaged) continue;
        o.Node->GetFileProperties()->AddState(FileStateDamaged);
        ++summary.damaged;
    }
    // Without a root or device only the outcome list is counted.
    if (root == nullptr || device == nullptr) return summary;

    // Carved pictures in pieces first: joined only across joins that show no seam, else damaged below.
    ReassembleCarvedJpegs(root, device, CarvedJpegLimits(), progress);
    // The JPEG id comes from a sample name, so it is the id TypeIdOfFileName gives files named
    // ".jpg".
    const int jpeg = TypeIdOfFileName(u"x.jpg");
    std::vector<CFileNode*> carved;
    // Collected before decoding so progress has a fixed total.
    ForEachBreadthFirst(root, [&](CFileNode* n) {
        if (IsFile(*n) && IsCarved(*n) && n->GetFileProperties()->GetSize() > 0 &&
            TypeIdOfFileName({n->GetFileProperties()->GetName(), n->GetFileProperties()->GetNameLength()}) == jpeg)
            carved.push_back(n);
    });
    // One reader serves all pictures, opened anew for each node.
    CFileContentReader reader(device);
    for (size_t i = 0; i < carved.size(); ++i) {
        // A false from progress stops before picture i, leaving it and the rest unchecked; the
        // final call still reports done equal to total.
        if (progress && !progress(i, carved.size())) break;
        ++summary.checked;
        if (!Damaged(reader, *carved[i])) continue;
        carved[i]->GetFileProperties()->AddState(FileStateDamaged);
        ++summary.damaged;
    }
    if (progress) progress(carved.size(), carved.size());
    return summary;
}

}  // namespace quarra
