// The render dialog: what to render (stills of the current view or of every shot, or one video), at
// what size and quality, into which folder; the image count and time estimate before anything
// starts, then the running job's progress and the files it saved. It renders nothing itself: it
// hands a job to the studio's final renders and redraws from the studio model's job state, so a new
// dialog shows the progress of a job that is already running.
//
// It is modal to its window. While a job runs it offers Cancel and Keep Editing, which closes it: the
// job renders a copy of the scene, so the window's edits go on beside it, and the top bar shows its
// progress and brings the dialog back.
//
// Every choice is kept in the application's QSettings and read back by the next dialog.
#pragma once

#include <QDialog>
#include <QPointer>

#include <memory>

class QComboBox;
class QFormLayout;
class QLabel;
class QLayout;
class QVBoxLayout;

namespace kestrava {

class ConfiguredProducts;
class StudioModel;

class RenderDialog : public QDialog {
    Q_OBJECT
public:
    // `configured` prepares the images of configured products; without it they fail.
    RenderDialog(StudioModel& model, ConfiguredProducts* configured, QWidget* parent = nullptr);
    ~RenderDialog() override;

    // What the buttons run. Without a renderer in the studio they do nothing.
    void start();      // stills of the current view or of every shot
    void startVideo(); // a video of the current view
    void chooseFolder();

    // Escape and the window's close button dismiss the dialog, also while a job runs: the job
    // goes on, and the dialog opened next shows its progress.
    void reject() override;

protected:
    // Keeps the dialog as tall as its content within its maximum height (the window that presents
    // it sets that to the room it has): below that the forms scroll, while the progress and the
    // buttons stay in view.
    bool event(QEvent* event) override;

private:
    struct Parts;
    void build();
    QLayout* buildHeader();
    void buildImagesForm();
    QLayout* estimateCards();
    void addImageSwitches(QFormLayout* form);
    void buildVideoForm();
    QVBoxLayout* addPage(QLabel*& line, const char* name);
    QComboBox* backgroundMenu();
    QWidget* folderRow();
    QLayout* buildProgress();
    QLayout* buildButtons();
    void refresh();
    void save();

    StudioModel& m_model;
    QPointer<ConfiguredProducts> m_configured;
    std::unique_ptr<Parts> m_parts;
};

} // namespace kestrava
