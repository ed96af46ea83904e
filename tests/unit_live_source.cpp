// What a name opens as, how a live source is played, and the cameras, on
// devices answered from a table.
#include <gtest/gtest.h>

#include <filesystem>

#include "playback/camera_devices.h"
#include "playback/media_source.h"
#include "support/fake_video_devices.h"
#include "support/harness.h"

namespace velmora::testing {
namespace {

TEST(Source, NamesOpenAsStreamsCamerasOrAbsoluteFiles) {
    const std::string cwd = std::filesystem::current_path().string();
    struct Case {
        const char* name;
        SourceKind kind;
        std::string location, caption;
    } cases[] = {
        {"http://127.0.0.1:8080/live.ts", SourceKind::Stream, "http://127.0.0.1:8080/live.ts", "127.0.0.1:8080/live.ts"},
        // No user, password or query in the caption.
        {"HTTPS://me:secret@cam.example/a/b.m3u8?token=x", SourceKind::Stream,
         "https://me:secret@cam.example/a/b.m3u8?token=x", "cam.example/a/b.m3u8"},
        {"\"rtmp://host/app/key\"", SourceKind::Stream, "rtmp://host/app/key", "host/app/key"},
        {"rtsp://[::1]:8554/cam", SourceKind::Stream, "rtsp://[::1]:8554/cam", "[::1]:8554/cam"},
        {"udp://@:1234", SourceKind::Stream, "udp://@:1234", "udp://:1234"},
        {"srt://127.0.0.1:9000?mode=caller", SourceKind::Stream, "srt://127.0.0.1:9000?mode=caller", "127.0.0.1:9000"},
        {"/dev/video3", SourceKind::Camera, "/dev/video3", "/dev/video3"},
        {"file:///tmp/My%20Clip.mp4", SourceKind::File, "/tmp/My Clip.mp4", "/tmp/My Clip.mp4"},
        // Names that are protocols to the player without "://" are files here.
        {"concat:a.ts|b.ts", SourceKind::File, cwd + "/concat:a.ts|b.ts", cwd + "/concat:a.ts|b.ts"},
        {"subfile,,start,0,end,9,,:x", SourceKind::File, cwd + "/subfile,,start,0,end,9,,:x",
         cwd + "/subfile,,start,0,end,9,,:x"},
        {"/dev/video", SourceKind::File, "/dev/video", "/dev/video"},
    };
    for (const Case& c : cases) {
        const SourceChoice choice = classifySource(c.name);
        ASSERT_TRUE(choice.ok()) << c.name << ": " << choice.refusal;
        EXPECT_EQ(choice.source.kind, c.kind) << c.name;
        EXPECT_EQ(choice.source.location, c.location) << c.name;
        EXPECT_EQ(sourceCaption(choice.source), c.caption) << c.name;
    }
    EXPECT_EQ(playerTarget(classifySource("/dev/video3").source), "av://v4l2:/dev/video3");
    EXPECT_EQ(sourceCaption(classifySource("/dev/video3").source, "HD Webcam"), "HD Webcam");
}

TEST(Source, EverythingElseIsRefusedNamingWhatOpens) {
    const struct {
        const char* name;
        const char* reason;
    } cases[] = {
        {"av://v4l2:/dev/video0", "Velmora does not open av:// addresses."},
        {"lavfi://testsrc", "Velmora does not open lavfi:// addresses."},
        {"EDL://a.mp4", "Velmora does not open edl:// addresses."},
        {"memory://abc", "Velmora does not open memory:// addresses."},
        {"ytdl://x", "Velmora does not open ytdl:// addresses."},
        {"ftp://host/x.ts", "Velmora does not open ftp:// addresses."},
        {"file://server/share/x.mp4", "Only local files open from a file:// address."},
        {"http://host/x.ts\n--vf=x", "The address holds a space or a control character."},
        {"http://ho st/x.ts", "The address holds a space or a control character."},
        {"rtsp://host:99999/cam", "The address has no valid host or port."},
        {"http://host:/x", "The address has no valid host or port."},
        {"http://[::1/x", "The address has no valid host or port."},
        {"http://h\xc3\xb6st/x", "The address has no valid host or port."},
        {"http:///x.ts", "The address names no host."},
        {"udp://", "The address names no host."},
    };
    for (const auto& c : cases) {
        const SourceChoice choice = classifySource(c.name);
        EXPECT_FALSE(choice.ok()) << c.name;
        EXPECT_EQ(choice.refusal, std::string(c.reason) + " " + whatOpens()) << c.name;
    }
    EXPECT_EQ(whatOpens(),
              "Velmora opens video files, cameras (/dev/video0 and the like) and network streams whose address "
              "begins with http, https, rtsp, rtsps, rtmp, rtmps, srt, udp or rtp.");
}

const PlayerOption* option(const std::vector<PlayerOption>& options, const std::string& name) {
    for (const PlayerOption& o : options)
        if (o.name == name) return &o;
    return nullptr;
}

TEST(Source, LiveSourcesPlayAtOnceAndKeepABoundedCache) {
    EXPECT_TRUE(liveOptions(classifySource("/v/clip.mp4").source, {}, nullptr).empty());

    LiveBuffer buffer;
    buffer.aheadBytes = 1000;
    buffer.behindBytes = 2000;
    buffer.openTimeoutSeconds = 7;
    const auto http = liveOptions(classifySource("http://h/live.m3u8").source, buffer, nullptr);
    for (const auto& [name, value] : {std::pair{"cache", "yes"}, {"demuxer-seekable-cache", "yes"},
                                      {"cache-pause", "no"}, {"cache-pause-initial", "no"},
                                      {"demuxer-max-bytes", "1000"}, {"demuxer-max-back-bytes", "2000"},
                                      {"network-timeout", "7"}, {"vd-lavc-threads", "1"}}) {
        ASSERT_TRUE(option(http, name)) << name;
        EXPECT_EQ(option(http, name)->value, value) << name;
    }
    EXPECT_EQ(option(http, "demuxer-lavf-o")->value,
              "fflags=+nobuffer,protocol_whitelist=[http,https,tls,tcp,crypto,httpproxy]");
    EXPECT_EQ(option(liveOptions(classifySource("udp://@:5000").source, buffer, nullptr), "demuxer-lavf-o")->value,
              "fflags=+nobuffer");

    const CameraSettings mjpeg{"mjpeg", 1280, 720, 30000, 1001};
    const auto camera = liveOptions(classifySource("/dev/video0").source, buffer, &mjpeg);
    EXPECT_EQ(option(camera, "demuxer-lavf-o")->value,
              "fflags=+nobuffer,input_format=mjpeg,video_size=1280x720,framerate=30000/1001");
    EXPECT_FALSE(option(camera, "network-timeout"));

    // Lengths in bytes keep commas, brackets and equals signs inside a value.
    EXPECT_EQ(playerOptionList({{"a", "x=1,y=[2,3]"}, {"b", "\xc3\xa9"}, {"c", ""}}), "a=%11%x=1,y=[2,3],b=%2%\xc3\xa9,c=%0%");
}

// ---- Cameras ----

FakeFormat discrete(std::uint32_t fourcc, std::vector<FakeSize> sizes) { return {fourcc, 0, std::move(sizes), {}}; }

FakeVideoDevices someDevices() {
    FakeVideoDevices d;
    d.devices["/dev/video0"] = {"HD Webcam",
                                V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_STREAMING,
                                {discrete(V4L2_PIX_FMT_YUYV, {{640, 480, {{1, 30}}, {}}, {1920, 1080, {{1, 5}}, {}}}),
                                 discrete(V4L2_PIX_FMT_MJPEG, {{1920, 1080, {{1, 30}, {1, 15}}, {}},
                                                               {1280, 720, {{1, 60}, {1, 30}}, {}}}),
                                 // converted by a library: not the device's own
                                 {V4L2_PIX_FMT_RGB24, V4L2_FMT_FLAG_EMULATED, {{640, 480, {{1, 30}}, {}}}, {}},
                                 discrete(v4l2_fourcc('Z', 'Z', 'Z', 'Z'), {{640, 480, {{1, 30}}, {}}})},
                                0,
                                false};
    d.devices["/dev/video1"] = {"HD Webcam", V4L2_CAP_META_CAPTURE | V4L2_CAP_STREAMING, {}, 0, false};
    d.devices["/dev/video2"] = {"Busy Cam", V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_STREAMING,
                                {discrete(V4L2_PIX_FMT_YUYV, {{640, 480, {{1, 30}}, {}}})}, 0, true};
    d.devices["/dev/video3"] = {"Locked Cam", V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_STREAMING, {}, EACCES, false};
    // Any size from 160 x 120 to 1920 x 1080 in steps of 16 x 8, at 1 to 60 fps.
    d.devices["/dev/video4"] = {"Range Cam",
                                V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_STREAMING,
                                {{V4L2_PIX_FMT_MJPEG, 0, {}, {160, 120, 1920, 1080, 16, 8}}},
                                0,
                                false};
    return d;
}

TEST(Camera, ListsCaptureDevicesWithTheirModesAndClosesThem) {
    FakeVideoDevices d = someDevices();
    const std::vector<Camera> cameras = listCameras(d);
    EXPECT_TRUE(d.openFds.empty());
    ASSERT_EQ(cameras.size(), 3u);  // no metadata node, none that may not be opened
    EXPECT_EQ(cameras[0].node, "/dev/video0");
    EXPECT_EQ(cameras[0].name, "HD Webcam");
    EXPECT_FALSE(cameras[0].busy);
    const std::vector<CameraMode> expected{{V4L2_PIX_FMT_YUYV, 640, 480, 1, 30},   {V4L2_PIX_FMT_YUYV, 1920, 1080, 1, 5},
                                           {V4L2_PIX_FMT_MJPEG, 1920, 1080, 1, 30}, {V4L2_PIX_FMT_MJPEG, 1920, 1080, 1, 15},
                                           {V4L2_PIX_FMT_MJPEG, 1280, 720, 1, 60},  {V4L2_PIX_FMT_MJPEG, 1280, 720, 1, 30}};
    EXPECT_EQ(cameras[0].modes, expected);
    EXPECT_EQ(cameras[1].name, "Busy Cam");
    EXPECT_TRUE(cameras[1].busy);

    // A range offers the common sizes within it at the common rates within its range.
    std::vector<std::string> sizes;
    for (const CameraMode& m : cameras[2].modes)
        if (m.intervalDenominator == 30) sizes.push_back(std::to_string(m.width) + "x" + std::to_string(m.height));
    EXPECT_EQ(sizes, (std::vector<std::string>{"320x240", "640x480", "800x600", "1024x768", "1280x720", "1280x960",
                                               "1920x1080"}));
    EXPECT_EQ(chooseMode(cameras[2].modes), (CameraMode{V4L2_PIX_FMT_MJPEG, 1920, 1080, 1, 30}));

    FakeVideoDevices none;
    EXPECT_TRUE(listCameras(none).empty());
}

TEST(Camera, ModeChoicePrefersMjpegFullHdAt25To30Fps) {
    const auto m = [](std::uint32_t f, int w, int h, int fps) { return CameraMode{f, w, h, 1, fps}; };
    const std::uint32_t mjpg = V4L2_PIX_FMT_MJPEG, yuyv = V4L2_PIX_FMT_YUYV, h264 = V4L2_PIX_FMT_H264;
    FakeVideoDevices devices = someDevices();
    const std::vector<CameraMode> webcam = listCameras(devices)[0].modes;
    const struct {
        std::vector<CameraMode> modes;
        CameraMode chosen;
    } cases[] = {
        {webcam, m(mjpg, 1920, 1080, 30)},
        // Raw only: the largest size that reaches 25 fps, not the largest size.
        {{m(yuyv, 1920, 1080, 5), m(yuyv, 1280, 720, 10), m(yuyv, 640, 480, 30)}, m(yuyv, 640, 480, 30)},
        // Nothing reaches 25 fps: the largest size.
        {{m(yuyv, 640, 480, 15), m(yuyv, 1280, 720, 10)}, m(yuyv, 1280, 720, 10)},
        // MJPEG even when smaller; otherwise compressed before raw.
        {{m(h264, 1920, 1080, 30), m(mjpg, 1280, 720, 30)}, m(mjpg, 1280, 720, 30)},
        {{m(yuyv, 1920, 1080, 30), m(h264, 1920, 1080, 30)}, m(h264, 1920, 1080, 30)},
        // Larger than full HD only: the smallest.
        {{m(mjpg, 3840, 2160, 30), m(mjpg, 2560, 1440, 30)}, m(mjpg, 2560, 1440, 30)},
        // Rates of one size: 25 to 30 first, then the lowest above, then the highest below.
        {{m(mjpg, 1280, 720, 60), m(mjpg, 1280, 720, 25), m(mjpg, 1280, 720, 30), m(mjpg, 1280, 720, 15)},
         m(mjpg, 1280, 720, 30)},
        {{m(mjpg, 1280, 720, 60), m(mjpg, 1280, 720, 50)}, m(mjpg, 1280, 720, 50)},
        {{m(yuyv, 1280, 720, 10), m(yuyv, 1280, 720, 15)}, m(yuyv, 1280, 720, 15)},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(chooseMode(c.modes).has_value());
        EXPECT_EQ(*chooseMode(c.modes), c.chosen) << modeText(c.chosen);
    }
    EXPECT_FALSE(chooseMode({}).has_value());

    EXPECT_EQ(modeText(m(mjpg, 1920, 1080, 30)), "1920 \u00d7 1080, 30 fps, MJPEG");
    EXPECT_EQ(modeText({yuyv, 640, 480, 1001, 30000}), "640 \u00d7 480, 29.97 fps, YUYV");
    const CameraSettings s = CameraMode{mjpg, 1280, 720, 1001, 30000}.settings();
    EXPECT_EQ(s.inputFormat, "mjpeg");
    EXPECT_EQ(s.rateNumerator, 30000);
    EXPECT_EQ(s.rateDenominator, 1001);
}

TEST(Camera, SaysWhyACameraCannotBeOpened) {
    FakeVideoDevices d = someDevices();
    EXPECT_EQ(cameraProblem(d, "/dev/video0"), "");
    EXPECT_EQ(cameraProblem(d, "/dev/video2"),
              "The camera \"Busy Cam\" is in use by another program. Close that program, then open the camera again.");
    EXPECT_EQ(cameraProblem(d, "/dev/video9"), "There is no camera at /dev/video9: it may have been unplugged.");
    EXPECT_EQ(cameraProblem(d, "/dev/video1"), "/dev/video1 is not a camera.");
    EXPECT_EQ(cameraProblem(d, "/dev/video3"),
              "Velmora may not use the camera at /dev/video3 (permission denied). The user needs to be a member of "
              "the \"video\" group.");
    d.devices["/dev/video0"].openError = EBUSY;
    EXPECT_EQ(cameraProblem(d, "/dev/video0"),
              "The camera at /dev/video0 is in use by another program. Close that program, then open the camera again.");
    EXPECT_TRUE(d.openFds.empty());
}


// ---- Opening from the window ----

struct FakeLiveDialogs : LiveDialogsPort {
    std::vector<std::string> asked;  // "stream:<last>", "camera:<index>:<mode>"
    std::optional<std::string> address;
    std::optional<CameraChoice> camera;
    std::optional<std::string> askStreamAddress(const std::string& last) override {
        asked.push_back("stream:" + last);
        return address;
    }
    std::optional<CameraChoice> askCamera(const std::vector<Camera>&, const CameraChoice& selected) override {
        asked.push_back("camera:" + std::to_string(selected.camera) + ":" + modeKey(selected.mode));
        return camera;
    }
};

struct LiveHarness : Harness {
    FakeVideoDevices devices = someDevices();
    FakeLiveDialogs dialogs;
    LiveHarness() {
        frm.videoDevices = &devices;
        frm.setLiveDialogs(&dialogs);
        for (const char* target : {"http://127.0.0.1:8080/live.ts", "av://v4l2:/dev/video0"}) player.openable[target] = {};
        loadPlaying();
    }
    std::string lavf() const {
        for (const PlayerOption& o : player.liveOptions)
            if (o.name == "demuxer-lavf-o") return o.value;
        return {};
    }
};

TEST(OpenLive, StreamsAndCamerasOpenWithTheirOptionsAndCaptions) {
    LiveHarness h;
    h.frm.OpenMedia("http://127.0.0.1:8080/live.ts");
    EXPECT_EQ(h.player.calls.back(), "live:http://127.0.0.1:8080/live.ts");
    EXPECT_EQ(h.player.liveOptions, liveOptions(classifySource("http://x/").source, h.frm.liveBuffer, nullptr));
    EXPECT_EQ(h.frm.caption(), "Velmora - 127.0.0.1:8080/live.ts");
    EXPECT_EQ(h.frm.cmdPlay.value(), 1);

    h.frm.OpenMedia("/dev/video0");
    EXPECT_EQ(h.player.calls.back(), "live:av://v4l2:/dev/video0");
    EXPECT_EQ(h.lavf(), "fflags=+nobuffer,input_format=mjpeg,video_size=1920x1080,framerate=30/1");
    EXPECT_EQ(h.frm.caption(), "Velmora - HD Webcam");
    EXPECT_TRUE(h.desktop.boxes.empty());

    // Refused or unopenable now: a message, and what plays plays on.
    const std::size_t calls = h.player.calls.size();
    h.frm.OpenMedia("lavfi://testsrc");
    h.frm.OpenMedia("/dev/video2");
    h.player.playsLive = false;
    h.frm.OpenMedia("http://127.0.0.1:8080/live.ts");
    EXPECT_EQ(h.player.calls.size(), calls);
    EXPECT_EQ(h.frm.caption(), "Velmora - HD Webcam");
    ASSERT_EQ(h.desktop.boxes.size(), 3u);
    EXPECT_EQ(h.desktop.boxes[0].text, classifySource("lavfi://testsrc").refusal + "\r\nlavfi://testsrc");
    EXPECT_EQ(h.desktop.boxes[1].text, cameraProblem(h.devices, "/dev/video2") + "\r\n/dev/video2");
    EXPECT_EQ(h.desktop.boxes[2].text, "This player cannot play streams or cameras.\r\nhttp://127.0.0.1:8080/live.ts");
}

TEST(OpenLive, DialogsOfferTheLastChoiceAndRememberTheNew) {
    LiveHarness h;
    h.frm.mnuFileOpenStream_Click();  // cancelled
    h.dialogs.address = "  http://127.0.0.1:8080/live.ts\n";
    h.frm.mnuFileOpenStream_Click();
    h.frm.mnuFileOpenStream_Click();
    EXPECT_EQ(h.dialogs.asked, (std::vector<std::string>{"stream:", "stream:", "stream:http://127.0.0.1:8080/live.ts"}));
    EXPECT_EQ(h.player.calls.back(), "live:http://127.0.0.1:8080/live.ts");

    // The best mode of the first camera; then the one chosen, also for the command line.
    h.dialogs.asked.clear();
    h.frm.mnuFileOpenCamera_Click();
    const CameraMode fast{V4L2_PIX_FMT_MJPEG, 1280, 720, 1, 60};
    h.dialogs.camera = LiveDialogsPort::CameraChoice{0, fast};
    h.frm.mnuFileOpenCamera_Click();
    EXPECT_EQ(h.lavf(), "fflags=+nobuffer,input_format=mjpeg,video_size=1280x720,framerate=60/1");
    h.frm.OpenMedia("/dev/video4");
    h.frm.OpenMedia("/dev/video0");
    EXPECT_EQ(h.lavf(), "fflags=+nobuffer,input_format=mjpeg,video_size=1280x720,framerate=60/1");
    h.frm.mnuFileOpenCamera_Click();
    EXPECT_EQ(h.dialogs.asked, (std::vector<std::string>{"camera:0:MJPG 1920x1080 1/30", "camera:0:MJPG 1920x1080 1/30",
                                                         "camera:0:MJPG 1280x720 1/60"}));
    EXPECT_EQ(h.settings.values["LastCameraName"], "HD Webcam");

    h.devices.devices.clear();
    h.frm.mnuFileOpenCamera_Click();
    EXPECT_EQ(h.dialogs.asked.size(), 3u);
    EXPECT_EQ(h.desktop.boxes.back().text, "No camera found.");
}

TEST(OpenLive, GoLiveAndBackOnALiveSourceOnly) {
    LiveHarness h;
    h.frm.mnuViewGoLive_Click();  // a file: nothing
    h.frm.OpenMedia("http://127.0.0.1:8080/live.ts");
    h.frm.setPlayButton(0);
    h.player.position = 4;  // four seconds received: F4 still goes back
    h.frm.mnuToolsBack_Click();
    EXPECT_EQ(h.player.seeks, (std::vector<double>{-6, -4}));
    h.frm.mnuViewGoLive_Click();
    EXPECT_EQ(h.player.count("golive"), 1);
    EXPECT_EQ(h.frm.cmdPlay.value(), 1);
    EXPECT_EQ(h.player.state, play_state::kPlaying);

    EXPECT_EQ(modeFromKey(modeKey({V4L2_PIX_FMT_YUYV, 640, 480, 1001, 30000})),
              (CameraMode{V4L2_PIX_FMT_YUYV, 640, 480, 1001, 30000}));
    for (const char* bad : {"", "MJPG", "MJPG 0x480 1/30", "MJPG 640x480 1/0", "MJPG 640x480 1/30 x"})
        EXPECT_FALSE(modeFromKey(bad)) << bad;
}

}  // namespace
}  // namespace velmora::testing
