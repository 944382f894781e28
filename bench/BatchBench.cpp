// Batch conversion figures, printed one per line (run by hand: build/bin/batch_bench):
//   - every format of the catalogue from one 10 s 640x360 source, with one codec thread per
//     core: seconds and multiple of real time per format, and the total;
//   - a batch of four files converted one at a time and two at a time;
//   - a 1280x720 conversion with colour effects, a text and an image watermark against the
//     same conversion without effects.
// The clips are made by the test media generator into /tmp/kelto-batch-bench-UID (kept).

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>

#include <unistd.h>

#include <cstdio>
#include <string>

#include "app/BatchDriver.h"
#include "app/JobList.h"
#include "app/GlobalObject.h"
#include "engine/MediaLibLoader.h"
#include "engine/MediaLogger.h"
#include "BenchClips.h"
#include "fixtures/Fixtures.h"
#include "platform/Bitmap24.h"
#include "platform/Dialogs.h"
#include "platform/IniFile.h"
#include "platform/MainThread.h"
#include "platform/RecordingShell.h"
#include "profiles/FormatCatalogue.h"

namespace {

class TQuietView : public IBatchView {
public:
    void FileProgress(int, int, const TProgressInfo&) override {}
    void FileFinished(int) override { ++finished; }
    void FileFailed(int row, const QString& message) override {
        std::fprintf(stderr, "  row %d failed: %s\n", row, message.toLocal8Bit().constData());
    }
    void BatchEnded() override { ended = true; }
    int finished = 0;
    bool ended = false;
};

// Converts the files of a batch; seconds of wall time, -1 when a file failed.
double RunBatch(const QStringList& files, const TBatchSettings& settings, const TFrameEffects* effects = nullptr) {
    TMediaEngine engine;
    TJobList jobs;
    ConsoleDialogs dialogs;
    jobs.AddFiles(files, engine, settings.SettingsFile, settings.ProfileFile, dialogs);
    if (effects)
        for (int i = 0; i < jobs.Count(); ++i) jobs.Row(i).Record.SetEffects(*effects);
    TQuietView view;
    RecordingShell shell;
    TBatchDriver driver(engine, jobs, view, dialogs, shell);
    QElapsedTimer timer;
    timer.start();
    if (driver.Start(settings) <= 0) return -1;
    MainThread::WaitFor([&] { return view.ended; });
    const double seconds = timer.elapsed() / 1000.0;
    return view.finished == jobs.Count() ? seconds : -1;
}

}  // namespace

int main(int argc, char** argv) {
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);  // fonts for the text watermark
    MainThread::Init();
    TMediaLibLoader& loader = MediaLibLoader();
    loader.SetLibraryPath("");
    if (!loader.LoadLibs(EngineLibs)) {
        std::fprintf(stderr, "Cannot load the media libraries: %s\n", loader.LastErrMsg().c_str());
        return 1;
    }
    MediaLogger().TriggerEventInMainThread = false;
    MediaLogger().SetLogLevel(llQuiet);

    const QString folder = QString("/tmp/kelto-batch-bench-%1").arg(::getuid());
    QDir(folder).removeRecursively();
    QDir().mkpath(folder + "/out");
    const QString clip360 = Fixtures::ClipPath(BenchClipFacts("batch_640x360_10s.mp4", 640, 360, 10000000), "/tmp/kelto-bench-clips");
    const QString clip720 = Fixtures::ClipPath(BenchClipFacts("batch_1280x720_10s.mp4", 1280, 720, 10000000), "/tmp/kelto-bench-clips");

    // Sections to run: "formats", "jobs", "effects" (all when none is named).
    QStringList sections;
    for (int i = 1; i < argc; ++i) sections << QString::fromLocal8Bit(argv[i]);
    auto wanted = [&](const char* name) { return sections.isEmpty() || sections.contains(QLatin1String(name)); };

    TBatchSettings settings;
    settings.SettingsFile = folder + "/settings.ini";  // fresh: the profile's default choices
    settings.ProfileFile = TGlobalObject::DefaultProfileFile();
    settings.CodecThreads = 0;
    double total = 0;
    bool failed = false;
    if (wanted("formats")) std::printf("formats (10 s 640x360 source, codec threads: one per core)\n");
    for (int code : wanted("formats") ? FormatCodes() : QList<int>{}) {
        settings.FormatCode = code;
        settings.OutputFolder = folder + "/out/" + QString::number(code);
        const double s = RunBatch({clip360}, settings);
        if (s < 0) {
            std::printf("  format %3d: FAILED\n", code);
            failed = true;
            continue;
        }
        total += s;
        std::printf("  format %3d: %6.2f s  %5.1fx real time  %s\n", code, s, 10.0 / s,
                    FormatName(code).toLocal8Bit().constData());
        std::fflush(stdout);
    }
    if (wanted("formats")) std::printf("formats_total: %.2f s for %d formats\n", total, int(FormatCodes().size()));

    // Four files of one format, one and two at a time.
    QStringList four;
    for (int i = 0; i < 4; ++i) {
        const QString copy = folder + QString("/copy%1.mp4").arg(i);
        QFile::copy(clip360, copy);
        four << copy;
    }
    settings.FormatCode = 203;
    double jobs[2] = {0, 0};
    for (int n = 1; n <= 2 && wanted("jobs"); ++n) {
        settings.Jobs = n;
        settings.OutputFolder = folder + QString("/out/jobs%1").arg(n);
        jobs[n - 1] = RunBatch(four, settings);
    }
    if (wanted("jobs"))
        std::printf("jobs: 4 files to format 203, --jobs 1 %.2f s, --jobs 2 %.2f s, speed-up %.2f\n", jobs[0], jobs[1],
                jobs[1] > 0 ? jobs[0] / jobs[1] : 0.0);

    // Effects at 1280x720: the frame hook with colour, text and image against no hook.
    Bitmap24 logo(160, 90);
    logo.Fill(QColor(200, 40, 40));
    const QString logoPath = folder + "/logo.bmp";
    logo.SaveToBmp(logoPath);
    TFrameEffects effects;
    effects.Brightness = 300;
    effects.Contrast = 20;
    effects.Saturation = 200;
    effects.Exposure = 30;
    effects.WaterText = "Kelto benchmark";
    effects.WaterFont.Size = 24;
    effects.TextLeft = 40;
    effects.TextTop = 40;
    effects.WaterImage = logoPath;
    effects.ImageLeft = 1000;
    effects.ImageTop = 600;
    settings.Jobs = 1;
    settings.CodecThreads = 1;
    settings.Zoom = "full";
    // 1280x720 in, 1280x720 out: MPEG-4 in AVI, and H.264 in MP4.
    IniFile ini(settings.SettingsFile);
    for (int code : {204, 203}) ini.WriteString(QString("formatInfo%1").arg(code), "paraVideoSize", "1280x720");
    for (int code : wanted("effects") ? std::vector<int>{204, 203} : std::vector<int>{}) {
        settings.FormatCode = code;
        double plain = 1e9, withEffects = 1e9;
        for (int i = 0; i < 3; ++i) {
            settings.OutputFolder = folder + QString("/out/plain%1_%2").arg(code).arg(i);
            const double a = RunBatch({clip720}, settings);
            settings.OutputFolder = folder + QString("/out/effects%1_%2").arg(code).arg(i);
            const double b = RunBatch({clip720}, settings, &effects);
            if (a > 0) plain = std::min(plain, a);
            if (b > 0) withEffects = std::min(withEffects, b);
        }
        std::printf("effects_720p format %d: without %.2f s, with colour, text and image %.2f s, ratio %.3f "
                    "(target <= 1.3)\n",
                    code, plain, withEffects, withEffects / plain);
        std::fflush(stdout);
    }
    MainThread::Shutdown();
    return failed ? 1 : 0;
}
