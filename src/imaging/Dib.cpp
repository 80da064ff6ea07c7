// SPDX-License-Identifier: GPL-2.0-or-later
#include "imaging/Dib.h"

#include "imaging/FileReplacement.h"
#include "imaging/SnapshotName.h"

#include <array>
#include <climits>
#include <cstdio>
#include <cstring>
#include <utility>

namespace {

constexpr std::size_t FILE_HEADER_BYTES = 14;
constexpr std::size_t INFO_HEADER_BYTES = 40;
constexpr DWORD PIXEL_DATA_OFFSET_BYTES = FILE_HEADER_BYTES + INFO_HEADER_BYTES;
constexpr WORD BMP_SIGNATURE = 0x4D42;  // "BM"

// True when the header describes 24-bit rows that all lie inside a store of biSizeImage bytes,
// the one case in which the row table may be built. A row must also be at most INT_MAX bytes
// long, so that the kernels can address every byte of a row with an int.
bool RowsFitStore(const BITMAPINFOHEADER& header) {
    if (header.biBitCount != 24 || header.biWidth < 0 || header.biHeight < 0) {
        return false;
    }
    const long long strideBytes = DibStrideBytes(header.biWidth);
    if (strideBytes > INT_MAX) {
        return false;
    }
    // height x stride <= size, tested by division so that no product can overflow.
    return header.biHeight == 0 ||
           strideBytes <= static_cast<long long>(header.biSizeImage) / header.biHeight;
}

// A store of sizeBytes bytes, all zero.
std::unique_ptr<BYTE[]> NewStore(DWORD sizeBytes) {
    return std::make_unique<BYTE[]>(sizeBytes);
}

// The row table for pStore under header: entry k is the top-down row k, that is the store's
// row (height - 1 - k) counted bottom-up. The caller has checked RowsFitStore.
std::unique_ptr<BYTE* []> NewRowTable(BYTE* pStore, const BITMAPINFOHEADER& header) {
    const int height = header.biHeight;
    const long long strideBytes = DibStrideBytes(header.biWidth);
    auto rows = std::make_unique<BYTE*[]>(static_cast<std::size_t>(height));
    for (int i = 0; i < height; ++i) {
        rows[height - 1 - i] = pStore + i * strideBytes;
    }
    return rows;
}

// Little-endian serialisation of the BMP headers, independent of the host's byte order.
template <std::size_t N>
class LittleEndianWriter {
public:
    void Put16(WORD v) { Put(v, 2); }
    void Put32(DWORD v) { Put(v, 4); }
    void PutSigned32(LONG v) { Put32(static_cast<DWORD>(v)); }
    const std::array<BYTE, N>& Bytes() const {
        assert(m_used == N);
        return m_bytes;
    }

private:
    void Put(DWORD v, int count) {
        for (int b = 0; b < count; ++b) {
            assert(m_used < N);
            m_bytes[m_used++] = static_cast<BYTE>(v >> (8 * b));
        }
    }
    std::array<BYTE, N> m_bytes{};
    std::size_t m_used = 0;
};

}  // namespace

CDib::CDib() : m_bmi{} {}

CDib::CDib(const BITMAPINFO* pbmi) : m_bmi{} {
    if (pbmi == nullptr) {
        return;
    }
    auto bits = NewStore(pbmi->bmiHeader.biSizeImage);
    std::unique_ptr<BYTE*[]> rows;
    if (RowsFitStore(pbmi->bmiHeader)) {
        rows = NewRowTable(bits.get(), pbmi->bmiHeader);
    }
    m_bmi = *pbmi;
    m_pBits = std::move(bits);
    m_ppRows = std::move(rows);
}

CDib::CDib(const CDib& other) : CDib(&other.m_bmi) {
    if (other.m_pBits && m_bmi.bmiHeader.biSizeImage > 0) {
        std::memcpy(m_pBits.get(), other.m_pBits.get(), m_bmi.bmiHeader.biSizeImage);
    }
}

CDib& CDib::operator=(const CDib& other) {
    if (this == &other) {
        return *this;
    }
    if (SetBitmapInfo(other.m_bmi) == 0 && other.m_pBits && m_bmi.bmiHeader.biSizeImage > 0) {
        std::memcpy(m_pBits.get(), other.m_pBits.get(), m_bmi.bmiHeader.biSizeImage);
    }
    return *this;
}

CDib::~CDib() {
    m_ppRows.reset();
    m_pBits.reset();
}

int CDib::SetBitmapInfo(BITMAPINFO bmi) {
    const BITMAPINFOHEADER& current = m_bmi.bmiHeader;
    const BITMAPINFOHEADER& next = bmi.bmiHeader;

    // The store is replaced only when the size changes; the row table with the store, when the
    // width or height changes, or when a header that fits its store follows one that did not.
    const bool replaceStore = next.biSizeImage != current.biSizeImage;
    const bool wantRows = RowsFitStore(next) && (replaceStore || m_pBits);
    const bool rebuildRows = wantRows && (replaceStore || next.biWidth != current.biWidth ||
                                          next.biHeight != current.biHeight || !m_ppRows);

    // Allocate everything first: if memory runs out, the image keeps its previous state.
    std::unique_ptr<BYTE[]> bits = replaceStore ? NewStore(next.biSizeImage) : nullptr;
    BYTE* pStore = replaceStore ? bits.get() : m_pBits.get();
    std::unique_ptr<BYTE*[]> rows = rebuildRows ? NewRowTable(pStore, next) : nullptr;

    m_bmi = bmi;
    if (replaceStore || !wantRows) {
        m_ppRows.reset();
    }
    if (replaceStore) {
        m_pBits = std::move(bits);
    }
    if (rebuildRows) {
        m_ppRows = std::move(rows);
    }
    return m_pBits ? 0 : -1;
}

int CDib::Create(int width, int height) {
    // Tested by division before any product is formed: height x stride of two large ints
    // would overflow even a 64-bit integer.
    const long long strideBytes = width < 0 ? 0 : DibStrideBytes(width);
    if (width < 0 || height < 0 || (height > 0 && strideBytes > INT_MAX / height)) {
        // No image of this size can exist; leave none rather than a header that lies.
        Clear();
        return -1;
    }
    BITMAPINFO bmi{};
    bmi.bmiHeader = MakeDib24Header(width, height);
    return SetBitmapInfo(bmi);
}

int CDib::AdoptFormat(CDib other) {
    return SetBitmapInfo(other.m_bmi);
}

void CDib::Clear() {
    m_ppRows.reset();
    m_pBits.reset();
    std::memset(&m_bmi, 0, sizeof m_bmi);
}

int CDib::SaveBmp(const char* fileName) const {
    assert(fileName != nullptr);
    if (!m_pBits) {
        return -1;
    }
    const BITMAPINFOHEADER& h = m_bmi.bmiHeader;

    LittleEndianWriter<FILE_HEADER_BYTES> fileHeader;
    fileHeader.Put16(BMP_SIGNATURE);
    fileHeader.Put32(PIXEL_DATA_OFFSET_BYTES + h.biSizeImage);
    fileHeader.Put16(0);
    fileHeader.Put16(0);
    fileHeader.Put32(PIXEL_DATA_OFFSET_BYTES);

    LittleEndianWriter<INFO_HEADER_BYTES> infoHeader;
    infoHeader.Put32(h.biSize);
    infoHeader.PutSigned32(h.biWidth);
    infoHeader.PutSigned32(h.biHeight);
    infoHeader.Put16(h.biPlanes);
    infoHeader.Put16(h.biBitCount);
    infoHeader.Put32(h.biCompression);
    infoHeader.Put32(h.biSizeImage);
    infoHeader.PutSigned32(h.biXPelsPerMeter);
    infoHeader.PutSigned32(h.biYPelsPerMeter);
    infoHeader.Put32(h.biClrUsed);
    infoHeader.Put32(h.biClrImportant);

    // The snapshot replaces an earlier file of its name only once it is complete.
    CFileReplacement file;
    if (file.Open(fileName) != 0 || file.Write(fileHeader.Bytes().data(), FILE_HEADER_BYTES) != 0 ||
        file.Write(infoHeader.Bytes().data(), INFO_HEADER_BYTES) != 0 ||
        file.Write(m_pBits.get(), h.biSizeImage) != 0) {
        return -1;
    }
    return file.Commit();
}

std::string FormatDibName(const char* nameTemplate, int counter) {
    assert(nameTemplate != nullptr);
    std::array<char, SNAPSHOT_NAME_BYTES> name{};
    const char* reason = nullptr;
    if (FormatSnapshotName(nameTemplate, counter, name, &reason) != 0) {
        return {};
    }
    return std::string(name.data());
}

int SaveDibFormat(CDib* pDib, const char* nameTemplate, int counter) {
    assert(pDib != nullptr && nameTemplate != nullptr);
    std::array<char, SNAPSHOT_NAME_BYTES> name{};
    const char* reason = nullptr;
    if (FormatSnapshotName(nameTemplate, counter, name, &reason) != 0) {
        return -1;
    }
    return pDib->SaveBmp(name.data());
}
