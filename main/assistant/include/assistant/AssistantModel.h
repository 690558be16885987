// The assistant: a conversation with the local chat model about the open scene, the scene changes
// it asks for, and the lifestyle pictures the local image model makes from renders of the scene.
//
//   AssistantModel assistant(&studio, &engine, &configured);
//   assistant.send("Put it on a seamless white backdrop");   // watch turnsChanged()
//
// Everything runs on the main thread. The studio model is held weakly: once it is gone, every
// operation that needs it does nothing.
#pragma once

#include <QDateTime>
#include <QImage>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSize>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QUuid>
#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

namespace kestrava {

class ConfiguredProducts;
class StudioModel;
namespace ai {
class AIEngine;
}

class AssistantModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool open READ isOpen WRITE setOpen NOTIFY openChanged)
    Q_PROPERTY(bool thinking READ thinking NOTIFY thinkingChanged)
    Q_PROPERTY(bool unseen READ unseen WRITE setUnseen NOTIFY unseenChanged)
    Q_PROPERTY(std::optional<QUuid> comparing READ comparing WRITE setComparing NOTIFY comparingChanged)

public:
    struct Turn {
        enum class Role { user, assistant };
        QUuid id = QUuid::createUuid();
        Role role = Role::user;
        QString text;
        std::optional<QString> shotName; // user turns: the shot looked through, or "The view"
        QImage shotThumb;                // user turns: its thumbnail or a snapshot; null for none
        QStringList trace;               // assistant turns: progress notes in order
        bool working = false;
        QList<QUuid> pictures; // the pictures this reply made
        bool asksInstall = false;
        std::optional<QString> raw; // assistant turns: the chat model's reply as received
    };

    struct Picture {
        struct State {
            enum class Kind { making, failed, waiting, done, cancelled };
            Kind kind = Kind::waiting;
            double fraction = 0; // making
            QString message;     // failed
            static State making(double fraction) { return {Kind::making, fraction, {}}; }
            static State failed(QString message) { return {Kind::failed, 0, std::move(message)}; }
            bool operator==(const State& other) const {
                if (kind != other.kind) return false;
                if (kind == Kind::making) return fraction == other.fraction;
                if (kind == Kind::failed) return message == other.message;
                return true;
            }
        };
        QUuid id = QUuid::createUuid();
        State state;
        QString label;
        std::optional<QUuid> shotID; // none for the live view
        QString shotName;            // the shot's name, or "The view"
        QUrl render;                 // the reference render of the products
        QList<QUrl> extraRefs;
        QString caption; // the full instruction for the image model
        int seed = 1;    // 1 to 99999
        QSize size;
        QUrl out; // where the image model writes the picture
        std::optional<QDateTime> startedAt;
        std::optional<QUuid> sameRoomAs; // an earlier picture whose room this one reuses
    };

    // The four requests the empty panel offers.
    static const QStringList& suggestions();

    // `configured` prepares the reference renders of configured products; without it they fail.
    AssistantModel(StudioModel* model, ai::AIEngine* engine, ConfiguredProducts* configured,
                   QObject* parent = nullptr);

    bool isOpen() const { return m_open; }
    void setOpen(bool open);
    const QList<Turn>& turns() const { return m_turns; }
    const QList<Picture>& pictures() const { return m_pictures; }
    bool thinking() const { return m_thinking; }
    bool unseen() const { return m_unseen; }
    void setUnseen(bool unseen);
    std::optional<QUuid> comparing() const { return m_comparing; }
    void setComparing(std::optional<QUuid> picture);
    ai::AIEngine* engine() const { return m_engine; }
    StudioModel* model() const;
    std::optional<QUuid> running() const { return m_running; }
    std::optional<QString> pendingAfterInstall() const { return m_pendingAfterInstall; }

    // A picture job runs or waits.
    bool busy() const;
    // The running picture's fraction done; 0 when none is being made.
    double progress() const;

    // The conversation: records the user's turn and a reply, answers at once where the chat model
    // cannot be asked, else asks it in the background.
    void send(const QString& text);
    // Stops the reply being thought of: its turn reads "Stopped." and the user may ask again.
    void stopReply();
    // Empties the conversation (pictures and their jobs stay); nothing while a reply is thinking.
    void newConversation();
    // Installs the AI runtime and sends the unanswered text again once it is ready.
    void installThenContinue();

    // A few lines describing the open scene for the chat model; empty when the studio is gone.
    QString sceneFacts() const;
    // The system prompt around the scene facts.
    QString systemPrompt() const;
    // The chat model's reply as a record: the JSON object between its first "{" and last "}",
    // else a plain answer holding the whole text.
    static QJsonObject parse(const QString& text);
    // Carries out a parsed reply for the reply turn `turn`; `words` is the user's trimmed text.
    // Throws LibraryError.
    QCoro::Task<> act(QJsonObject reply, QUuid turn, QString words);

    // Picture jobs, one at a time.
    void runNext();
    void cancel(const QUuid& id);
    std::optional<Picture> picture(const QUuid& id) const;
    QString timeLeft(const Picture& picture) const;
    void keep(const QUuid& id);
    void exportPicture(const QUuid& id);

    // The instructions sent to the image model.
    static QString framed(const QString& room);
    static QString sameRoom(const QString& caption, const QString& label);
    static QString editCaption(const QString& change, const QString& caption);
    static QString redoCaption(const QString& caption);
    // An image's size rounded down to multiples of 16; 1024 × 1024 when it cannot be read.
    static QSize imageSize(const QUrl& url);

    // The save panel of an export: gets the suggested file name, returns the chosen file or none.
    // The application installs one that opens a file dialog.
    std::function<std::optional<QUrl>(const QString& suggestedName)> chooseExportFile;
    // The long side and the samples of the reference renders a lifestyle request starts from;
    // tests make them small.
    qint64 referenceEdge = 1024;
    uint32_t referenceSamples = 128;
    // The clock of the time-left estimates; tests set their own.
    std::function<QDateTime()> now = [] { return QDateTime::currentDateTimeUtc(); };

Q_SIGNALS:
    void openChanged();
    void turnsChanged();
    void picturesChanged();
    void thinkingChanged();
    void unseenChanged();
    void comparingChanged();
    void runningChanged();

private:
    void setThinking(bool thinking);
    void setRunning(std::optional<QUuid> running);
    // Changes the turn or picture with this id when it is still there.
    void editTurn(const QUuid& id, const std::function<void(Turn&)>& change);
    void editPicture(const QUuid& id, const std::function<void(Picture&)>& change);
    std::optional<Picture> lastFinishedPicture() const;
    QList<QMap<QString, QString>> history(const QUuid& replyTurn) const;

    QCoro::Task<> chatTask(QUuid turn, QString words);
    QCoro::Task<> pictureTask(QUuid id, QStringList refs);

    QCoro::Task<> lifestyle(QUuid turn, QString words, QString reply, QString caption, bool fabrics);
    void changePicture(const QUuid& turn, const QString& action, const QString& reply, const QString& caption,
                       const QString& change);
    void changeScene(const QUuid& turn, const QJsonObject& record, const QString& reply);

    QPointer<StudioModel> m_model;
    ai::AIEngine* m_engine;
    QPointer<ConfiguredProducts> m_configured;
    bool m_open = false;
    QList<Turn> m_turns;
    QList<Picture> m_pictures;
    bool m_thinking = false;
    bool m_unseen = false;
    std::optional<QUuid> m_comparing;
    std::optional<QUuid> m_running;
    std::optional<bool> m_resumeLiveView;
    std::optional<QString> m_pendingAfterInstall;
};

} // namespace kestrava
