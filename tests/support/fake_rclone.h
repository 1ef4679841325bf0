#pragma once
// A stand-in rclone executable for what the real one cannot do on demand: fail, print chosen
// output, take long, hang, never mount.
//
// FakeRclone writes a /bin/sh script named "rclone" into a temporary folder of its own (removed
// with the object). Every run of the script
//   1. records its arguments, working folder, environment, pid and (unless told not to) its
//      standard input read to the end, under its own numbered record;
//   2. writes `out` to standard output and `err` to standard error;
//   3. waits `delay_ms`, then, when `hang` is set, blocks until it is signalled or
//      release_hangs() is called;
//   4. exits with `exit_code`, or sends itself `signal` when that is set.
// The script's process keeps the name "rclone" (its comm) while it hangs (no exec); its
// argv, as the kernel shows it, is "/bin/sh", the script path, then the arguments. A hang has
// no child process that could be left behind. With read_stdin on, a run waits for the end of
// its standard input: start it with input closed or on /dev/null.
//
//     FakeRclone fake(FakeRclone::Behaviour().exit_with(1).print("usage\n"));
//     run something with fake.path();
//     QCOMPARE(fake.calls().size(), 1);
//     QCOMPARE(fake.calls()[0].args, QStringList({"obscure", "-"}));

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

class FakeRclone {
public:
    // Set fields directly or chain the setters: Behaviour().exit_with(1).print("usage\n").
    struct Behaviour {
        int exit_code = 0;
        QByteArray out;         // written to standard output
        QByteArray err;         // written to standard error
        int delay_ms = 0;       // waited after printing, before ending (or hanging)
        bool hang = false;      // never ends on its own
        int signal = 0;         // above 0: ends by sending itself this signal instead of exiting
        bool read_stdin = true; // read standard input to its end and record it

        Behaviour& exit_with(int code) { exit_code = code; return *this; }
        Behaviour& print(const QByteArray& text) { out = text; return *this; }
        Behaviour& print_err(const QByteArray& text) { err = text; return *this; }
        Behaviour& wait_ms(int ms) { delay_ms = ms; return *this; }
        Behaviour& hanging() { hang = true; return *this; }
        Behaviour& killed_by(int sig) { signal = sig; return *this; }
        Behaviour& ignoring_stdin() { read_stdin = false; return *this; }
    };

    // What one run received. Recorded before the run prints, waits or hangs.
    struct Call {
        QStringList args;        // without the program path
        QByteArray stdin_data;   // empty when read_stdin was off
        QString working_dir;     // physical path
        QMap<QString, QString> env;
        qint64 pid = 0;
    };

    FakeRclone(); // succeeds, prints nothing
    explicit FakeRclone(const Behaviour& behaviour);
    // Lets hanging runs end; it does not wait for them.
    ~FakeRclone();
    FakeRclone(const FakeRclone&) = delete;
    FakeRclone& operator=(const FakeRclone&) = delete;

    bool is_valid() const { return valid_; }
    // The executable; its folder holds nothing else that a caller should rely on.
    QString path() const;
    // Applies to runs that start afterwards; runs already going keep their behaviour.
    void set_behaviour(const Behaviour& behaviour);
    // Runs recorded so far, in the order they started.
    QList<Call> calls() const;
    // Waits (processing events) until at least `count` runs are recorded; false on time-out.
    bool wait_for_calls(int count, int timeout_ms = 5000) const;
    // Lets every run that hangs now go on to its exit.
    void release_hangs() const;

private:
    void write_script();

    QTemporaryDir dir_;
    Behaviour behaviour_;
    int generation_ = 0;
    bool valid_ = false;
};
