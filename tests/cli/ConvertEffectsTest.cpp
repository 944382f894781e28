// kelto-cli convert with frame effects: the watermark changes the output pictures where it
// sits and nowhere else beyond the colour change; a job without effects keeps the pictures
// as decoded.

#include <gtest/gtest.h>

#include <QDir>
#include <QProcessEnvironment>

#include <cmath>
#include <string>

#include "cli/CliRunner.h"
#include "fixtures/Fixtures.h"
#include "fixtures/OutputCheck.h"
#include "platform/Bitmap24.h"

namespace {

// Output pictures are 640x480 (format 204 at full screen) from a 320x240 source: one cell of
// the 8 x 6 signature grid is 40 x 40 source pixels.
constexpr int kCols = 8;

class ConvertEffectsTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string error;
        ASSERT_TRUE(Fixtures::LoadMediaLibs(&error)) << error;
        dir = Fixtures::ScratchDir("convert_effects");
    }
    // Converts the MP4 fixture with the extra options into its own folder; the output path.
    QString Convert(const QString& name, const QStringList& extra) {
        const QString out = QDir(dir).filePath(name);
        QStringList args{"convert", "--format", "204", "--zoom", "full", "--output-dir", out, "--quiet"};
        args << extra << Fixtures::Path("mp4_h264_aac.mp4");
        const TCliRun r = RunCli(args);
        EXPECT_EQ(r.status, 0) << r.err;
        const QStringList files = QDir(out).entryList(QDir::Files);
        EXPECT_EQ(files.size(), 1);
        return files.isEmpty() ? QString() : QDir(out).filePath(files.first());
    }
    QString dir;
};

TEST_F(ConvertEffectsTest, WatermarksChangeOnlyTheirPlaces) {
    // An 80 x 80 red picture at (160, 120) covers the cells of columns 4-5, rows 3-4.
    Bitmap24 logo(80, 80);
    logo.Fill(QColor(220, 20, 20));
    const QString logoPath = QDir(dir).filePath("logo.bmp");
    ASSERT_TRUE(logo.SaveToBmp(logoPath));

    const QString colour = Convert("colour", {"--brightness", "400"});
    const QString marked = Convert("marked", {"--brightness", "400", "--text", "Hi", "--text-pos", "2,2",
                                              "--font", "DejaVu Sans,10,#000000,b", "--image", logoPath,
                                              "--image-pos", "160,120", "--alpha", "255"});
    const QString plain = Convert("plain", {});
    const auto a = OutputCheck::PictureSignatures(colour);
    const auto b = OutputCheck::PictureSignatures(marked);
    const auto c = OutputCheck::PictureSignatures(plain);
    const auto source = OutputCheck::PictureSignatures(Fixtures::Path("mp4_h264_aac.mp4"));
    ASSERT_FALSE(a.empty());
    ASSERT_EQ(a.size(), b.size());
    ASSERT_EQ(a.size(), c.size());

    auto inImage = [](int cell) {
        const int col = cell % kCols, row = cell / kCols;
        return col >= 4 && col <= 5 && row >= 3 && row <= 4;
    };
    double imageChange = 0, textChange = 0, elsewhere = 0, brighter = 0;
    int elsewhereCells = 0;
    for (size_t i = 0; i < a.size(); ++i) {
        for (size_t cell = 0; cell < a[i].size(); ++cell) {
            const double d = std::fabs(b[i][cell] - a[i][cell]);
            if (inImage(int(cell)))
                imageChange += d;
            else if (cell == 0)
                textChange += d;
            else {
                elsewhere += d;
                ++elsewhereCells;
            }
            brighter += a[i][cell] - c[i][cell];
        }
    }
    const double pictures = double(a.size());
    EXPECT_GT(imageChange / (4 * pictures), 20.0) << "the image does not show";
    EXPECT_GT(textChange / pictures, 2.0) << "the text does not show";
    EXPECT_LT(elsewhere / elsewhereCells, 2.0) << "pictures changed away from the watermark";
    // Brightness multiplies: dark and saturated parts of the test picture change little.
    EXPECT_GT(brighter / (pictures * double(a[0].size())), 2.0) << "the colour change does not show";

    // Without effects the hook stays off: the pictures are the source's, scaled.
    for (size_t i = 0; i < c.size() && i < source.size(); ++i)
        EXPECT_EQ(OutputCheck::NearestPicture(source, c[i]), int(i));
    double plainDiff = 0;
    for (size_t i = 0; i < c.size() && i < source.size(); ++i)
        plainDiff += std::fabs(OutputCheck::MeanOf(c[i]) - OutputCheck::MeanOf(source[i]));
    EXPECT_LT(plainDiff / pictures, 2.0);
}

}  // namespace
