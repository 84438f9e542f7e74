#include "app/server_mode.h"

#include <memory>

#include <QClipboard>
#include <QGuiApplication>
#include <QObject>
#include <QSocketNotifier>
#include <QTimer>

#include "app/appointments.h"
#include "app/store.h"
#include "gui/gui.h"
#include "server/server_area.h"
#include "server/sql_error.h"

namespace app {

namespace {

// How often the connection is looked at besides when its socket wakes up:
// a notification that arrived while a statement of this desk ran was read
// with that statement's answer, and wakes nothing.
constexpr int kLookMilliseconds = 400;

std::unique_ptr<server::ServerArea>& serverArea() {
    static std::unique_ptr<server::ServerArea> area;
    return area;
}

// Follows what the desks change: the customer list and an open appointment
// window are read again, never the card or what is typed anywhere. While a
// user action runs (also while it waits in a message) the work area is the
// action's: what arrived then is shown once it ends.
class LiveView : public QObject {
public:
    LiveView() {
        m_timer.setInterval(kLookMilliseconds);
        QObject::connect(&m_timer, &QTimer::timeout, this, [this] { look(); });
        m_timer.start();
    }

    void watch(int socket) {
        // Told from within the notifier's own signal when the line broke.
        if (m_notifier != nullptr) {
            m_notifier->setEnabled(false);
            m_notifier->deleteLater();
            m_notifier = nullptr;
        }
        if (socket < 0) return;
        m_notifier = new QSocketNotifier(socket, QSocketNotifier::Read, this);
        QObject::connect(m_notifier, &QSocketNotifier::activated, this, [this] { look(); });
    }

    void look() {
        server::ServerArea* area = serverArea().get();
        if (area == nullptr) return;
        const server::ServerArea::Changes changes = area->takeChanges();
        m_customers = m_customers || changes.customers;
        m_appointments = m_appointments || changes.appointments;
        if (userActionUnderWay() || (!m_customers && !m_appointments)) return;
        gui::runGuarded("the live view", [this] {
            try {
                show();
            } catch (const std::exception& error) {
                // The next thing the user does says so; a view kept up to
                // date has nothing to tell.
                if (!serverWentAway(error)) throw;
            }
        });
    }

private:
    void show() {
        if (m_customers && gui::formExists("Main")) {
            m_customers = false;
            gui::DOMETHOD("Main", "clients", "refresh");
        }
        if (m_appointments) {
            m_appointments = false;
            refreshShownAppointment();
        }
    }

    QTimer m_timer;
    QSocketNotifier* m_notifier = nullptr;  // a child of this
    bool m_customers = false;
    bool m_appointments = false;
};

std::unique_ptr<LiveView>& liveView() {
    static std::unique_ptr<LiveView> view;
    return view;
}

}  // namespace

void startOnServer(const std::string& conninfo) {
    stopServer();
    serverArea() = std::make_unique<server::ServerArea>(conninfo);
    useDataSource(serverArea().get());
}

void stopServer() {
    setAfterUserActions({});
    if (serverArea()) serverArea()->setSocketWatcher({});
    liveView().reset();
    if (!serverArea()) return;
    useDataSource(nullptr);
    serverArea().reset();
}

server::ServerArea* serverWorkArea() { return serverArea().get(); }

void writeServerCustomers(const std::string& path) { serverArea()->writeCustomerTable(path); }

std::string serverIdentity() { return serverArea() ? serverArea()->identity() : std::string(); }

void startLiveView() {
    if (!serverArea()) return;
    liveView() = std::make_unique<LiveView>();
    serverArea()->setSocketWatcher([](int socket) {
        if (liveView()) liveView()->watch(socket);
    });
    setAfterUserActions([] {
        // Once the action's own steps are done, not inside its last one.
        QTimer::singleShot(0, [] {
            if (liveView()) liveView()->look();
        });
    });
}

bool serverWentAway(const std::exception& error) {
    const auto* sql = dynamic_cast<const server::SqlError*>(&error);
    return sql != nullptr && sql->connectionLost();
}

std::string serverAwayAlert(const std::exception& error, bool partlyStored) {
    const auto* sql = dynamic_cast<const server::SqlError*>(&error);
    const std::string where = sql != nullptr ? sql->operand() : std::string("the server");
    const std::string why = sql != nullptr ? sql->description() : std::string(error.what());
    return "The server cannot be reached: " + where + ".;" + why + ";" +
           (partlyStored ? "Part of this action was stored before the connection broke, the "
                           "rest was not."
                         : "Nothing of this action was stored.") +
           " What the windows show stays as it is, and the next action connects again.";
}

void sayChangedByAnotherDesk(const std::string& what, bool removed, const std::string& nothing,
                             const std::string& shownNow, const TypedTexts& typed) {
    std::string text = "Another desk " + std::string(removed ? "removed " : "changed ") + what +
                       (removed ? "." : " since it was shown here.") + ";" + nothing;
    if (!shownNow.empty()) text += " " + shownNow;
    if (!typed.empty()) {
        text += ";Your text, not stored (it is on the clipboard too):";
        std::string clip;
        for (const auto& [caption, typedText] : typed) {
            text += ";" + caption + ": " + typedText;
            clip += caption + ": " + typedText + "\n";
        }
        if (QGuiApplication::clipboard() != nullptr) {
            QGuiApplication::clipboard()->setText(QString::fromStdString(clip));
        }
    }
    gui::alert(text);
}

}  // namespace app
