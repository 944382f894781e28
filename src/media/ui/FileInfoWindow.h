#pragma once
// The file information window: the name, duration and container of one media file and the
// main facts of its first video and audio streams, read with the media probe through an
// engine component of the window's own. Created once and shown modally as often as needed;
// every showing probes the file named by SourceFile again.

#include <QDialog>
#include <QString>

#include <memory>

class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class TMediaEngine;

class TfrmFileInfo : public QDialog {
    Q_OBJECT
public:
    explicit TfrmFileInfo(QWidget* parent = nullptr);
    ~TfrmFileInfo() override;

    // The file to show; empty when the job list has no rows (the window then stays empty).
    QString SourceFile;

    QLabel *lblSourceName = nullptr, *lblFileLength = nullptr;
    QGroupBox* grpbx1 = nullptr;
    QLineEdit *edtFormat = nullptr, *edtResloution = nullptr, *edtBitRate = nullptr, *edtFrameRate = nullptr,
              *edtTotalFrame = nullptr;
    QGroupBox* grpbx2 = nullptr;
    QLineEdit *edtAudioForamt = nullptr, *edtAudioBitRate = nullptr, *edtSampleRate = nullptr, *edtChannel = nullptr;
    QPushButton* btn1 = nullptr;

    TMediaEngine& CCAVC() { return *m_engine; }

    void FormShow();
    void btn1Click();
    void FormCloseQuery();

    // The name as the window shows it: whole below 46 characters, else its first 40
    // characters, "..", its extension and two blanks.
    static QString NameText(const QString& name);
    // Microseconds as "seconds.milliseconds Second".
    static QString DurationText(int64_t us);
    // The codec name of the first stream line that mentions audio in a probe description:
    // the text after "Audio: " up to the next comma, without what follows the name.
    static QString AudioFormatText(const QString& description);

protected:
    void showEvent(QShowEvent* event) override;
    void done(int result) override;

private:
    void ClearBoxes();

    std::unique_ptr<TMediaEngine> m_engine;
};
