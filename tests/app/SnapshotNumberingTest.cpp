// A binary of its own: the snapshot counter belongs to the process, so this test must be the
// first to take a snapshot in it.
#include "AppTestSupport.h"
#include "resource.h"

namespace {

class SnapshotNumbering : public AppTest {};

// Numbers start at 0 and count attempts: a snapshot that cannot be written still uses up its
// number. Each file holds the output image as it was, pixel for pixel.
TEST_F(SnapshotNumbering, NumbersStartAtZeroAndAFailedAttemptUsesItsNumber) {
    Picture scene(320, 240, RGBTRIPLE{10, 20, 30});
    scene.at(0, 0) = {1, 2, 3};
    const int camera = AddCamera(scene);
    std::filesystem::create_directory("snap000.bmp");  // attempt 0 cannot create its file
    TestCaptureDlg dlg;
    RunModal(dlg, [&] {
        dlg.Click(IDC_STOP);
        dlg.Click(IDC_GET_BACKGROUND);
        dlg.Tick();
        dlg.Click(IDC_SNAPSHOT);
        dlg.Click(IDC_SNAPSHOT);
        const Picture first = FromDib(dlg.m_pipeline.Output());
        Picture moved = scene;
        moved.at(5, 3) = {250, 250, 250};
        SetFrame(camera, moved);
        dlg.Tick();
        dlg.Click(IDC_SNAPSHOT);
        const Picture second = FromDib(dlg.m_pipeline.Output());
        ASSERT_FALSE(first.pixels == second.pixels);

        EXPECT_TRUE(std::filesystem::is_directory("snap000.bmp"));
        EXPECT_TRUE(ReadBmpFile("snap001.bmp").pixels == first.pixels);
        EXPECT_TRUE(ReadBmpFile("snap002.bmp").pixels == second.pixels);
        EXPECT_FALSE(std::filesystem::exists("snap003.bmp"));
        UiTestKey(&dlg, UiKey::Escape);
    });
}

}  // namespace
