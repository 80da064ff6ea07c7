// CDib: a 24-bit device-independent bitmap held exactly as the drawing layer takes it and as
// a BMP file stores it: the header block, one pixel store whose rows run bottom-up, and a row
// table whose entry 0 is the top row of the picture.
#pragma once

#include <memory>

#include "platform/WinTypes.h"

class CDib {
public:
    CDib();
    explicit CDib(const BITMAPINFO* pbmi);
    CDib(const CDib& other);
    CDib& operator=(const CDib& other);
    ~CDib();

    int SetBitmapInfo(BITMAPINFO bmi);
    int Create(int width, int height);
    int AdoptFormat(CDib other);
    void Clear();

    int GetWidth() const { return m_bmi.bmiHeader.biWidth; }
    int GetHeight() const { return m_bmi.bmiHeader.biHeight; }
    int GetSizeImage() const { return static_cast<int>(m_bmi.bmiHeader.biSizeImage); }
    BYTE* GetBits() { return m_pBits.get(); }
    const BYTE* GetBits() const { return m_pBits.get(); }
    BYTE* GetRow(int k) { return m_ppRows[k]; }
    const BYTE* GetRow(int k) const { return m_ppRows[k]; }
    BITMAPINFO* GetBitmapInfo() { return &m_bmi; }
    const BITMAPINFO* GetBitmapInfo() const { return &m_bmi; }

    int SaveBmp(const char* fileName) const;

private:
    BITMAPINFO m_bmi;
    std::unique_ptr<BYTE[]> m_pBits;
    std::unique_ptr<BYTE*[]> m_ppRows;
};

// Bytes in one stored row of a 24-bit image: 3 x width raised to a multiple of 4.
constexpr long long DibStrideBytes(long long width) { return 3 * width + width % 4; }

int SaveDibFormat(CDib* pDib, const char* nameTemplate, int counter);
