#pragma once
// The watermark and effects dialog: colour effects, a text watermark and an image watermark
// for one job, shown live on a preview of the job's source file with the job's crop frame
// over it (the part the conversion keeps). "&Ok" writes the values into the job's record,
// "&Cancel" leaves the record as it was.
//
// The preview player's hook runs on the player's picture thread. It never touches the
// controls: every control change copies the values it needs into a snapshot under a lock
// (UpdateLiveValues), and the hook reads that snapshot for each picture, so a change shows
// on the next picture.

#include <QDialog>
#include <QFont>
#include <QMargins>
#include <QString>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "effects/FrameEffects.h"
#include "media/PreviewPlayer.h"

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QSlider;
class QSpinBox;
class QTabWidget;
class TTrackBar;
class TJobList;
class TVideoSurfaceWidget;
struct TlvFilesRecord;

class TfrmWaterMark : public QDialog {
    Q_OBJECT
public:
    // The dialog edits the record of row `row` of jobs (which must exist).
    TfrmWaterMark(TJobList& jobs, int row, QWidget* parent = nullptr);
    ~TfrmWaterMark() override;

    // Preview group.
    QGroupBox* grpPreview = nullptr;
    TVideoSurfaceWidget* imgPreview = nullptr;
    QPushButton *spdBtnPlay = nullptr, *spdBtnPause = nullptr;
    TTrackBar* trcPreview = nullptr;
    QLabel *lblPTS = nullptr, *lblLength = nullptr;
    QTabWidget* pgcWaterMark = nullptr;

    // Tab "Effect".
    QSlider *trcBrightness = nullptr, *trcContrast = nullptr, *trcSaturation = nullptr, *trcExposure = nullptr;
    QSpinBox *spedtBrightness = nullptr, *spedtContrast = nullptr, *spedtSaturation = nullptr,
             *spedtExposure = nullptr;
    QCheckBox *chkProcessText = nullptr, *chkProcessImage = nullptr;
    QPushButton* btnReset = nullptr;

    // Tab "Add Text".
    QLineEdit* edtFont = nullptr;
    QPushButton* btnFont = nullptr;  // the platform's font picker
    QComboBox *suiFontCmb = nullptr, *suiFontSizeCmb = nullptr, *suiColorBoxcmb = nullptr;
    QCheckBox *suiChkBold = nullptr, *suiChkItalic = nullptr, *suiChkUnderline = nullptr, *suiChkStrikeOut = nullptr;
    QSlider *trcTextHoriz = nullptr, *trcTextVert = nullptr;
    QLineEdit *edtTextHoriz = nullptr, *edtTextVert = nullptr;
    QPushButton* btnClearText = nullptr;

    // Tab "Add Image".
    QLineEdit* edtAddImage = nullptr;
    QPushButton* btnBrows = nullptr;
    QSlider *trcImageHoriz = nullptr, *trcImageVert = nullptr, *trcImageAlpha = nullptr;
    QLineEdit *edtImageHoriz = nullptr, *edtImageVert = nullptr, *edtImageAlpha = nullptr;
    QRadioButton *rbTransparent1 = nullptr, *rbTransparent2 = nullptr;
    QPushButton* btnClearImage = nullptr;

    QPushButton *btnOk = nullptr, *btnCancel = nullptr;

    TPreviewPlayer Player;

    // The colour chosen in the colour box.
    QColor SelectedColor() const;
    // Selects colour in the colour box, adding it as a custom colour when the standard
    // list lacks it.
    void SelectColor(const QColor& color);
    // The last pixel positions the hook computed (-1 before the first picture).
    int TextLeft() const { return m_textLeft.load(); }
    int TextTop() const { return m_textTop.load(); }
    int ImageLeft() const { return m_imageLeft.load(); }
    int ImageTop() const { return m_imageTop.load(); }
    int64_t Duration() const { return m_duration; }
    // True while the hook's image bitmap exists.
    bool HasHookImage() const;

    // Handlers.
    void FormShow();
    void btnOkClick();
    void btnCancelClick();
    // Closing in any way: hook off, the player stopped without waiting, the image freed.
    void FormCloseQuery();
    void btnResetClick();
    void spdBtnPlayClick();
    void spdBtnPauseClick();
    void PlayerFileOpen(TCustomPlayer* Sender, int64_t ADuration, int AFrameWidth, int AFrameHeight,
                        int& AScreenWidth, int& AScreenHeight);
    void PlayerPosition(TCustomPlayer* Sender, int64_t APTS);
    void PlayerState(TCustomPlayer* Sender, TPlayState AState);
    // The per-frame sequence with the dialog's live values (picture thread).
    void PlayerHook(TCustomPlayer* Sender, Bitmap24& ABitmap, int64_t APTS);
    void edtFontChange();
    void suiFontCmbChange();
    void suiFontSizeCmbChange();
    void suiColorBoxcmbChange();
    void suiChkBoldClick();
    void suiChkItalicClick();
    void suiChkUnderlineClick();
    void suiChkStrikeOutClick();
    void btnFontClick();
    void btnClearTextClick();
    void btnBrowsClick();
    void edtAddImageChange();
    void btnClearImageClick();

    // "Water Mark  " and the path, cut after 50 characters when it has 56 or more.
    static QString CaptionFor(const QString& path);
    // Microseconds as "hh:mm:ss.mmm".
    static QString TimeText(int64_t us);

protected:
    void showEvent(QShowEvent* event) override;
    void done(int result) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct TLiveValues {
        TFrameEffects Effects;  // positions are filled per picture
        int TextHorz = 0, TextVert = 0, ImageHorz = 0, ImageVert = 0;
        QMargins Crop;  // the job's crop in source pixels; none: no frame
    };

    void CreateControls();
    void ConnectControls();
    TlvFilesRecord& Record();
    // The font of edtFont as the font box, the size box and the style boxes give it.
    int FontSizeFromBox() const;
    void ApplyStyle(bool bold, bool italic, bool underline, bool strikeOut);
    // edtFont's text in the colour box's colour, on a ground it can be read on.
    void ShowFontColor();
    void UpdateLiveValues();
    void FreeHookImage();
    // Tells the user when the image file cannot serve as a watermark; true when it can. The
    // path is remembered as checked either way.
    bool CheckWatermarkImage(const QString& path);
    // The mouse on trcPreview: pressing starts dragging, releasing seeks.
    void ApplicationEvents1Message(QObject* watched, QEvent* event);

    TJobList& m_jobs;
    int m_row;
    bool m_shown = false;
    int64_t m_duration = 0;
    bool m_dragging = false;
    std::atomic<int> m_textLeft{-1}, m_textTop{-1}, m_imageLeft{-1}, m_imageTop{-1};
    QMargins m_crop;           // the job's crop, drawn over the preview
    QString m_checkedImage;    // the image path last checked (or loaded with the job)

    mutable std::mutex m_liveLock;
    TLiveValues m_live;
    // The hook's image bitmap: the watermark file, read again when it changes on disk.
    std::shared_ptr<TWatermarkImageCache> m_hookImage;
};
