// SPDX-License-Identifier: GPL-2.0-or-later
// A camera's automatic settings locked and restored, on a V4L2 camera of the tests' own.
#include "platform/capture/CameraControls.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/capture/testing/FakeV4l2Camera.h"

namespace {

using Writes = std::vector<std::string>;

constexpr const char* NAME = "\"Cam\" (/dev/video4)";

// The controls of a camera under test, with the notices they gave.
struct Controls {
    // A null camera stands for a source without a device node. The callback keeps this object's
    // address, so a Controls must stay where it was built.
    explicit Controls(FakeV4l2Camera* camera, const std::string& noDeviceReason = "")
        : controls(camera ? camera->Open() : nullptr, NAME, noDeviceReason,
                   [this](const std::string& line) { notices.push_back(line); }) {}
    // Declared before the controls, and so destroyed after them: the destructor of the controls
    // restores the camera and may still add a notice here.
    std::vector<std::string> notices;
    CameraControls controls;
};

// Each automatic switch is followed by the value it governs. For exposure, 3 is an automatic mode
// (aperture priority) and 1 is manual; the other switches are plain 1 and 0.
const std::vector<FakeV4l2Control> OLDER_NAMES = {
    {"exposure_auto", 3},
    {"exposure_absolute", 250},
    {"white_balance_temperature_auto", 1},
    {"white_balance_temperature", 4600},
    {"autogain", 1},
    {"gain", 37},
    {"focus_auto", 1},
    {"focus_absolute", 85},
};
// The same four settings under the newer V4L2 names. The values differ from those of the older
// table, so a result from the wrong table would show.
const std::vector<FakeV4l2Control> NEWER_NAMES = {
    {"auto_exposure", 3},
    {"exposure_time_absolute", 166},
    {"white_balance_automatic", 1},
    {"white_balance_temperature", 5300},
    {"gain_automatic", 1},
    {"gain", 12},
    {"focus_automatic_continuous", 1},
    {"focus_absolute", 40},
};

TEST(CameraControls, LockSwitchesEachAutomaticSettingToManualAtTheValueTheCameraChose) {
    struct Case {
        const char* what;
        std::vector<FakeV4l2Control> controls;
        // The exact writes in order: each switch goes to manual before its value is written,
        // because a V4L2 value control is normally inactive while its automatic mode runs.
        Writes lock;
        // Only the switches that Lock changed are written back, with the mode they had (exposure
        // returns to 3, not 1). The values are not written, as the automatic mode sets them again.
        Writes restore;
    };
    const Case cases[] = {
        {"older names",
         OLDER_NAMES,
         {"exposure_auto=1", "exposure_absolute=250", "white_balance_temperature_auto=0",
          "white_balance_temperature=4600", "autogain=0", "gain=37", "focus_auto=0",
          "focus_absolute=85"},
         {"exposure_auto=3", "white_balance_temperature_auto=1", "autogain=1", "focus_auto=1"}},
        {"newer names",
         NEWER_NAMES,
         {"auto_exposure=1", "exposure_time_absolute=166", "white_balance_automatic=0",
          "white_balance_temperature=5300", "gain_automatic=0", "gain=12",
          "focus_automatic_continuous=0", "focus_absolute=40"},
         {"auto_exposure=3", "white_balance_automatic=1", "gain_automatic=1",
          "focus_automatic_continuous=1"}},
        // What the user set to manual stays the user's, also at the end.
        {"exposure, white balance and focus set manual by the user",
         {{"exposure_auto", 1},
          {"exposure_absolute", 300},
          {"autogain", 1},
          {"gain", 9},
          {"white_balance_temperature_auto", 0},
          {"white_balance_temperature", 4000},
          {"focus_auto", 0},
          {"focus_absolute", 7}},
         {"autogain=0", "gain=9"},
         {"autogain=1"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FakeV4l2Camera camera(c.controls);
        // Declared after the camera, so it is destroyed first and its restoring destructor still
        // has a camera to write to.
        Controls under(&camera);
        EXPECT_EQ(under.controls.Lock(), 0);
        EXPECT_EQ(camera.Writes(), c.lock);
        // Emptied so that the next comparison sees the writes of Restore alone.
        camera.ClearWrites();
        EXPECT_EQ(under.controls.Restore(), 0);
        EXPECT_EQ(camera.Writes(), c.restore);
        EXPECT_EQ(under.notices, std::vector<std::string>{});
    }
}

// A grab after the first keeps the locked values; only a setting that another program made
// automatic again is locked anew, and the end gives back what the camera had before the
// first lock, once.
TEST(CameraControls, LaterLocksKeepTheFirstAndTheEndRestoresTheCamerasOwnModes) {
    FakeV4l2Camera camera(NEWER_NAMES);
    {
        // The inner scope ends without a call to Restore, which leaves the restoring to the
        // destructor.
        Controls under(&camera);
        ASSERT_EQ(under.controls.Lock(), 0);
        camera.ClearWrites();
        EXPECT_EQ(under.controls.Lock(), 0);
        EXPECT_EQ(camera.Writes(), Writes{});

        // Plays the other program: white balance is automatic again and has moved from 5300 to
        // 6100. The next lock must hold 6100, the value of that moment, and write nothing for the
        // three settings still manual.
        camera.SetValue("white_balance_automatic", 1);
        camera.SetValue("white_balance_temperature", 6100);
        EXPECT_EQ(under.controls.Lock(), 0);
        EXPECT_EQ(camera.Writes(),
                  (Writes{"white_balance_automatic=0", "white_balance_temperature=6100"}));
        camera.ClearWrites();
    }
    // White balance was locked twice but is given back once, and exposure returns to the 3 it had
    // before the first lock, not to the 1 that later locks found.
    EXPECT_EQ(camera.Writes(), (Writes{"auto_exposure=3", "white_balance_automatic=1",
                                       "gain_automatic=1", "focus_automatic_continuous=1"}))
        << "destroying the controls restores them";

    Controls again(&camera);
    camera.ClearWrites();
    ASSERT_EQ(again.controls.Lock(), 0);
    EXPECT_EQ(again.controls.Restore(), 0);
    camera.ClearWrites();
    EXPECT_EQ(again.controls.Restore(), 0);
    EXPECT_EQ(camera.Writes(), Writes{}) << "a second restore has nothing left to do";
}

// Whatever cannot be locked is left as it is, and one notice says so, however many grabs.
TEST(CameraControls, WhatCannotBeLockedIsLeftAsItIsWithOneNotice) {
    struct Case {
        const char* what;
        std::optional<std::vector<FakeV4l2Control>> controls;  // none: the source has no node
        bool isV4l2;
        // What Lock returns: 0 also when the camera lacks some or all of the automatic settings,
        // but -1 when there is no usable device or a setting refused, even though the other
        // settings were locked.
        int result;
        std::string notice;
        Writes lock;
        Writes restore;
    };
    const std::string leftAlone = "; its settings are left as they are";
    // In the last case the third field of autogain makes its writes fail. So neither autogain nor
    // its gain value appears among the writes, and Restore leaves it out too. White balance and
    // focus have no value control there, so only their switches are written.
    const Case cases[] = {
        {"no node", std::nullopt, true, -1, std::string(NAME) + " is a demo" + leftAlone, {}, {}},
        {"not V4L2",
         std::vector<FakeV4l2Control>{},
         false,
         -1,
         std::string(NAME) + " is not a V4L2 camera" + leftAlone,
         {},
         {}},
        {"no automatic control",
         std::vector<FakeV4l2Control>{{"gain", 10}, {"power_line_frequency", 1}},
         true,
         0,
         std::string(NAME) + " has no automatic exposure, white balance, gain or focus" + leftAlone,
         {},
         {}},
        {"exposure only",
         std::vector<FakeV4l2Control>{{"auto_exposure", 3}, {"exposure_time_absolute", 200}},
         true,
         0,
         std::string(NAME) + " has no automatic white balance, gain or focus; the rest is locked",
         {"auto_exposure=1", "exposure_time_absolute=200"},
         {"auto_exposure=3"}},
        {"gain refuses",
         std::vector<FakeV4l2Control>{{"exposure_auto", 3},
                                      {"exposure_absolute", 90},
                                      {"autogain", 1, true},
                                      {"gain", 50},
                                      {"white_balance_temperature_auto", 1},
                                      {"focus_auto", 1}},
         true,
         -1,
         std::string(NAME) + " refused manual gain (Input/output error); it stays automatic",
         {"exposure_auto=1", "exposure_absolute=90", "white_balance_temperature_auto=0",
          "focus_auto=0"},
         {"exposure_auto=3", "white_balance_temperature_auto=1", "focus_auto=1"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::optional<FakeV4l2Camera> camera;
        if (c.controls) {
            camera.emplace(*c.controls, c.isV4l2);
        }
        // The reason is passed in every case, but may only appear in the notice of the case
        // without a node.
        Controls under(camera ? &*camera : nullptr, "is a demo");
        EXPECT_EQ(under.controls.Lock(), c.result);
        // The second lock stands for a later grab: it must return the same result, yet the
        // comparisons below still expect a single notice and one set of writes.
        EXPECT_EQ(under.controls.Lock(), c.result);
        EXPECT_EQ(under.notices, std::vector<std::string>{c.notice});
        if (camera) {
            EXPECT_EQ(camera->Writes(), c.lock);
            camera->ClearWrites();
        }
        // Restore succeeds even after a failed lock, as it only has to undo what was really
        // changed, which may be nothing.
        EXPECT_EQ(under.controls.Restore(), 0);
        if (camera) {
            EXPECT_EQ(camera->Writes(), c.restore);
        }
    }
}

// The control is a V4L2 menu in which 1 means 50 Hz and 2 means 60 Hz, so the frequency is
// translated before it is written. Unlike a missing automatic setting in Lock, a missing control
// is a failure here, since the user asked for this one by value.
TEST(CameraControls, MainsFrequencyIsSetOrLeftWithANotice) {
    struct Case {
        int hz;
        std::vector<FakeV4l2Control> controls;
        int result;
        Writes writes;
        std::vector<std::string> notices;
    };
    const Case cases[] = {
        {50, {{"power_line_frequency", 0}}, 0, {"power_line_frequency=1"}, {}},
        {60, {{"power_line_frequency", 1}, {"autogain", 1}}, 0, {"power_line_frequency=2"}, {}},
        {50,
         {{"autogain", 1}},
         -1,
         {},
         {std::string(NAME) + " has no mains frequency control; it is left as it is"}},
        {60,
         {{"power_line_frequency", 1, true}},
         -1,
         {},
         {std::string(NAME) + " refused the mains frequency 60 Hz (Input/output error)"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.hz);
        FakeV4l2Camera camera(c.controls);
        Controls under(&camera);
        EXPECT_EQ(under.controls.SetPowerLineFrequency(c.hz), c.result);
        // A refused write is not recorded by the camera, so both failing cases expect an empty
        // list and differ only in their notice.
        EXPECT_EQ(camera.Writes(), c.writes);
        EXPECT_EQ(under.notices, c.notices);
    }
}

}  // namespace
