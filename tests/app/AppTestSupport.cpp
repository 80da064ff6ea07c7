// SPDX-License-Identifier: GPL-2.0-or-later
#include "AppTestSupport.h"

#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <ostream>

#include "VelmoraResources.h"
#include "resource.h"

// Backs the dialog tests with pictures as camera frames and a controlled surrounding for each
// test. A test's picture becomes a bottom-up, padded store that the scripted platform serves as
// the newest frame; the dialog reads it through the hooked platform, and the results come back as
// pictures from images, BMP files or window grabs for comparison. The fixture's set-up swaps in
// its own folder, capture platform and message-box responder, and its tear-down puts the former
// ones back. Modal dialogs are driven by a script posted before their loop starts.
BEGIN_MESSAGE_MAP(TestCaptureDlg, CCaptureDlg)
ON_WM_PAINT()
END_MESSAGE_MAP()

void TestCaptureDlg::OnPaint() {
    ++paintCount;
    CCaptureDlg::OnPaint();
}

// Gives each mode button its own check state, so the ones not chosen are cleared explicitly; an id
// that matches none of the three clears them all.
void TestCaptureDlg::SetMode(int id) {
    for (int mode : {IDC_MODE_BLUE, IDC_MODE_GREEN, IDC_MODE_TRANSLUCENT}) {
        GetDlgItem(mode)->SendMessage(BM_SETCHECK, mode == id ? BST_CHECKED : BST_UNCHECKED);
    }
}

std::vector<BYTE> ToDibStore(const Picture& picture) {
    // Adding width % 4 rounds the row up to a multiple of 4, since 3w + w is 4w: width 5 gives 15
    // + 1 = 16 bytes, width 2 gives 6 + 2 = 8. The padding bytes stay zero from the vector's
    // construction.
    const std::size_t strideBytes = 3 * std::size_t(picture.width) + picture.width % 4;
    std::vector<BYTE> store(strideBytes * picture.height);
    for (int y = 0; y < picture.height; ++y) {
        BYTE* row = store.data() + strideBytes * (picture.height - 1 - y);
        for (int x = 0; x < picture.width; ++x) {
            const RGBTRIPLE& p = picture.at(x, y);
            row[3 * x] = p.rgbtBlue;
            row[3 * x + 1] = p.rgbtGreen;
            row[3 * x + 2] = p.rgbtRed;
        }
    }
    return store;
}

CDib ToDib(const Picture& picture) {
    CDib image;
    image.Create(picture.width, picture.height);
    const std::vector<BYTE> store = ToDibStore(picture);
    // Copies the store in one piece, which relies on the image keeping its rows bottom-up with the
    // same 4-byte padding.
    std::memcpy(image.GetBits(), store.data(), store.size());
    return image;
}

Picture FromDib(const CDib& image) {
    Picture picture(image.GetWidth(), image.GetHeight(), RGBTRIPLE{});
    if (!image.HoldsPixels()) {
        return Picture();
    }
    for (int y = 0; y < picture.height; ++y) {
        const BYTE* row = image.GetRow(y);
        for (int x = 0; x < picture.width; ++x) {
            picture.at(x, y) = {row[3 * x], row[3 * x + 1], row[3 * x + 2]};
        }
    }
    return picture;
}

Picture ReadBmpFile(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    const std::vector<unsigned char> bytes{std::istreambuf_iterator<char>(in), {}};
    // Reads n bytes as a little-endian number, highest byte first: 2C 01 gives 1, then 1 * 256 +
    // 44 = 300. It does not check the range, so callers must know the bytes exist.
    auto le = [&](std::size_t at, int n) {
        std::uint32_t v = 0;
        for (int i = n - 1; i >= 0; --i) {
            v = v << 8 | bytes[at + i];
        }
        return v;
    };
    // The size test comes first so that the header reads after it stay inside the bytes.
    if (bytes.size() < 54 || bytes[0] != 'B' || bytes[1] != 'M' || le(28, 2) != 24) {
        return Picture();
    }
    const int width = static_cast<int>(le(18, 4));
    const int height = static_cast<int>(le(22, 4));
    const std::size_t offset = le(10, 4);
    const std::size_t strideBytes = 3 * std::size_t(width) + width % 4;
    // A negative height, which marks a top-down BMP, ends here as an empty picture; the loop below
    // handles bottom-up rows only.
    if (width <= 0 || height <= 0 || offset + strideBytes * height > bytes.size()) {
        return Picture();
    }
    Picture picture(width, height, RGBTRIPLE{});
    for (int y = 0; y < height; ++y) {
        const unsigned char* row = bytes.data() + offset + strideBytes * (height - 1 - y);
        for (int x = 0; x < width; ++x) {
            picture.at(x, y) = {row[3 * x], row[3 * x + 1], row[3 * x + 2]};
        }
    }
    return picture;
}

Picture Grab(CWnd* wnd) {
    std::vector<BYTE> bgr;
    int width = 0;
    int height = 0;
    if (!UiTestGrab(wnd, bgr, width, height)) {
        return Picture();
    }
    Picture picture(width, height, RGBTRIPLE{});
    // One index serves both sides because the grabbed bytes are taken as tightly packed, without
    // row padding.
    for (std::size_t i = 0; i < picture.pixels.size(); ++i) {
        picture.pixels[i] = {bgr[3 * i], bgr[3 * i + 1], bgr[3 * i + 2]};
    }
    return picture;
}

bool operator==(const RGBTRIPLE& a, const RGBTRIPLE& b) {
    return a.rgbtBlue == b.rgbtBlue && a.rgbtGreen == b.rgbtGreen && a.rgbtRed == b.rgbtRed;
}

std::ostream& operator<<(std::ostream& out, const RGBTRIPLE& p) {
    // The casts make the channels print as numbers; a BYTE would go out as a character.
    return out << "(b " << int(p.rgbtBlue) << ", g " << int(p.rgbtGreen) << ", r " << int(p.rgbtRed)
               << ")";
}

void AppTest::SetUp() {
    UiTestStartApplication();
    AfxSetResourceTable(&VelmoraResources());

    m_previousFolder = std::filesystem::current_path();
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    folder = std::filesystem::temp_directory_path() /
             ("velmora-" + std::string(info->test_suite_name()) + "-" + info->name() + "-" +
              std::to_string(::getpid()));
    // Clears what an earlier process with the same id may have left under this name.
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    std::filesystem::current_path(folder);

    FreshPlatform();
    m_previousPlatform = SetCapturePlatform(&hooked);
    // The type also carries icon and default-button bits, so it is masked first: MB_YESNO with a
    // question icon is 0x24, and 0x24 & 0x0F is 4, MB_YESNO.
    answer = [](const MessageBoxRequest& request) {
        return (request.type & MB_TYPEMASK) == MB_YESNO ? IDYES : IDOK;
    };
    // Looks up answer at each call, so a test can replace it at any time without installing a new
    // responder.
    m_previousResponder = SetMessageBoxResponder([this](const MessageBoxRequest& request) {
        boxes.push_back(request);
        return answer(request);
    });
}

void AppTest::TearDown() {
    SetMessageBoxResponder(m_previousResponder);
    SetCapturePlatform(m_previousPlatform);
    // Leaves the scratch folder before deleting it, so the process is not left with a removed
    // working folder.
    std::filesystem::current_path(m_previousFolder);
    std::filesystem::remove_all(folder);
}

void AppTest::FreshPlatform() {
    // The assignment destroys the old platform, so the hook, which holds a plain pointer, must be
    // pointed at the new one right after.
    m_platform = std::make_unique<ScriptedCapturePlatform>();
    hooked.SetInner(m_platform.get());
}

int AppTest::AddCamera(const Picture& picture, const std::string& name) {
    const int device = platform().AddDevice(name, picture.width, picture.height);
    SetFrame(device, picture);
    return device;
}

void AppTest::SetFrame(int device, const Picture& picture) {
    platform().SetFrame(device, ToDibStore(picture));
}

INT_PTR AppTest::RunModal(CDialog& dlg, const std::function<void()>& script) {
    // A dialog still open two seconds after its script returned was left open by a failed
    // assertion: cancel it so the test ends. The flag keeps the late check from touching a
    // dialog that has gone.
    auto open = std::make_shared<bool>(true);
    // Posted before DoModal, which blocks until the dialog ends. The late check may run after this
    // function has returned, so it shares ownership of the flag instead of referring to a local.
    UiTestPost([&dlg, &script, open] {
        script();
        UiTestPost(
            [&dlg, open] {
                if (*open) {
                    ADD_FAILURE() << "the script left the dialog open";
                    dlg.EndDialog(IDCANCEL);
                }
            },
            2000);
    });
    const INT_PTR result = dlg.DoModal();
    *open = false;
    return result;
}

bool AppTest::WaitFor(const std::function<bool()>& done, int timeoutMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) {
            // Asks once more, so a condition that came true right at the deadline still counts.
            return done();
        }
        UiTestProcessEvents(10);
    }
    return true;
}

int HookedCapturePlatform::CopyNewestFrameRows(CaptureFrameBuffer& frameBuffer, BYTE* buffer,
                                               std::size_t sizeBytes,
                                               std::span<const BYTE> rowsWanted) {
    BITMAPINFOHEADER header{};
    // Both paths go through this class's CopyNewestFrame, so the copy count and the hooks work the
    // same for partial copies.
    if (!rowsOnly || m_inner->ReadConnectedFormat(frameBuffer, header) != 0) {
        return CopyNewestFrame(frameBuffer, buffer, sizeBytes);
    }
    std::vector<BYTE> whole(sizeBytes);
    if (CopyNewestFrame(frameBuffer, whole.data(), whole.size()) != 0) {
        return -1;
    }
    const int height = header.biHeight;
    const auto strideBytes = static_cast<std::size_t>(DibStrideBytes(header.biWidth));
    // Row r from the top is row height - 1 - r of the bottom-up store.
    for (int r = 0; r < height; ++r) {
        // Only an explicit 0 skips a row; rows past the end of rowsWanted are copied, so an empty
        // span means the whole frame.
        if (static_cast<std::size_t>(r) < rowsWanted.size() && rowsWanted[r] == 0) {
            continue;
        }
        const std::size_t at = static_cast<std::size_t>(height - 1 - r) * strideBytes;
        std::copy_n(&whole[at], strideBytes, &buffer[at]);
    }
    return 0;
}
