#pragma once
// Serves a main-thread object's public slots on the session bus, with every call first judged on the
// thread that reads the bus (QtDBus's own), so that no call the object would refuse reaches the main
// thread or holds the bus's memory there:
//   - a call to a method the object has not, or with other arguments than its slot takes (a 50 MB
//     argument to a method that takes none), is answered UnknownMethod at once;
//   - a call whose arguments pass kMaxArgumentBytes is answered LimitsExceeded at once;
//   - a call from a connection the object does not take calls from (Callers) is not run, and the
//     caller is named in the log once; it is answered as before the door, when the object ignored
//     it: empty for a method that returns nothing, else AccessDenied; a caller the bus has not
//     yet said who it is waits (SuiteBus) and is judged once it has;
//   - at most kMaxWaitingPerCaller calls of one caller (one connection, by its unique name) wait for
//     the main thread or for their caller's credentials; its call past that is answered
//     LimitsExceeded. Each caller has places of its own: one client's burst never refuses another's
//     call, and a stranger's flood never refuses the suite's programs.
// An accepted call runs the slot on the main thread; its answer is sent from the reading thread,
// which keeps the call's message: the main thread gets copies of the arguments only. A slot whose
// work ends later (a job of the main loop) takes its answer with laterReply() and sends it when
// the work has ended; the call waits meanwhile, counted among the waiting calls.
//
// The object also answers org.freedesktop.DBus.Introspectable's Introspect, from the reading thread
// and to anyone: the interface it serves (its methods and their arguments), Introspectable and Peer
// (whose Ping and GetMachineId the bus library answers for every path).
//
// Slots may take bool, int, qlonglong, QString, QStringList and QByteArray, and return those or
// nothing.
//
// At the bus's end (SuiteBus::end, before main returns) the path is unregistered and the calls still
// waiting are answered Failed ("The program ends").
//
// Threads: register() on the main thread; the slots run there.
#include <QString>
#include <QVariant>

#include <functional>
#include <memory>

class QObject;

namespace vistrel {

class BusDoor {
public:
    enum class Callers {
        Anyone,   // any connection of the bus
        SameUser, // a process of this user
        Suite,    // one of the suite's programs (SuiteBus)
    };
    using Policy = std::function<Callers(const QString &method)>;

    static constexpr qsizetype kMaxArgumentBytes = qsizetype(1) << 20;
    static constexpr int kMaxWaitingPerCaller = 64;

    // Serves `target`'s public slots at `path` on the session bus, under its "D-Bus Interface"
    // class info; `policy` says who may call each method (everyone without one). False without a
    // session bus, when the path is taken or once the bus has ended. A call that arrives after
    // `target` was destroyed is answered with an error.
    static bool registerObject(const QString &path, QObject *target, Policy policy = {});

    // The answer of a call, sent when the work it asked for has ended. Copies share one answer.
    class Reply {
    public:
        Reply() = default;
        // Sends `value` (of the slot's return type; none for a slot that returns nothing) as the
        // answer; later sends do nothing. Main thread.
        void send(const QVariant &value = {});
        // Whether this answers a call.
        explicit operator bool() const { return state_ != nullptr; }

        struct State;

    private:
        friend class BusDoor;
        explicit Reply(std::shared_ptr<State> state) : state_(std::move(state)) {}
        std::shared_ptr<State> state_;
    };
    // Inside a slot the door runs (main thread): the call is answered by the Reply returned, not by
    // what the slot returns. A Reply whose last copy goes unsent answers the call with an error.
    // Outside a door's call: an empty Reply, which sends nothing.
    static Reply laterReply();
};

} // namespace vistrel
