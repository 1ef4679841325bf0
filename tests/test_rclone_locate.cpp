/*
 * Checks in which order which_rclone tries the places where an rclone executable may lie, with
 * real files in a temporary folder. Before each case init builds an empty tree, empties PATH and
 * installs the fake platform layer. make_tree then turns short text entries into folders, files
 * and links, while expand fills the same placeholders in trees, hints and expected paths. The two
 * tests of the real `where` step take the fake layer out again and call the platform's own code.
 * PATH, the working folder and the layer belong to the whole process, so cleanup has to put them
 * back after each case.
 */
#include "core/rclone_locate.h"
#include "platform/platform.h"
#include "support/local_mount.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// Stands in for what a test can't set on the real system: the start folder, the local
// data folder, the Store identity and the `where` command.
class SearchLayer : public platform::Layer {
public:
    // The program folder as which_rclone sees it. init sets it to {root}/prog, so `prog/{exe}` is
    // the copy beside the program.
    QString start;
    QString local;
    bool store = false;
    // No value means that the command failed; an empty text means that it ran and printed nothing.
    std::optional<QString> where;
    // Mutable, like the time-out below, because the layer's where_output is const.
    mutable int where_calls = 0;
    // Stays -1 until where_output is called, so a comparison with a real time-out also proves that
    // the call took place.
    mutable int where_timeout = -1;

    QString start_dir() const override { return start; }
    QString local_app_data() const override { return local; }
    // A result of 0 makes which_rclone treat the process as a Store build and skip both copies in
    // the program folder. No value is the answer of an ordinary build.
    std::optional<long> package_family_name_result() const override {
        if (store)
            return 0L;
        return std::nullopt;
    }
    std::optional<QString> where_output(const QString&, int timeout_ms) const override {
        ++where_calls;
        where_timeout = timeout_ms;
        return where;
    }
};

// Has to equal the folder name that which_rclone looks for first under the packages root, or the
// cases with {pkg} would test only the general tree search.
const QString package_id = QStringLiteral("Rclone.Rclone_Microsoft.Winget.Source_8wekyb3d8bbwe");

} // namespace

// Qt Test runs all cases on one object, so members keep their values from case to case unless init
// sets them again. first and second are filled by tree_walk_order alone; the other cases don't use
// their placeholders.
class TestRcloneLocate : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> tmp;
    // The layer is handed over as a plain pointer, so this object has to outlive every case; as a
    // member it does.
    SearchLayer sys;
    QString exe;
    QByteArray saved_path;
    QString saved_cwd;

    // Usable only after init has created the temporary folder, since tmp is null before that.
    QString root() const { return tmp->path(); }
    QString first; // the two sibling folders of a tree-walk case, in listing order
    QString second;

    // {root}, {exe} and {pkg} (the package folder inside the packages root) in a text.
    QString expand(QString text) const {
        // The result is relative to the root unless the text itself starts with {root}. So
        // "{pkg}/v1/{exe}" suits a tree entry, and "{root}/{pkg}/v1/{exe}" is the absolute path
        // expected for it.
        text.replace(QStringLiteral("{pkg}"),
                     QStringLiteral("local/Microsoft/WinGet/Packages/") + package_id);
        text.replace(QStringLiteral("{packages}"),
                     QStringLiteral("local/Microsoft/WinGet/Packages"));
        text.replace(QStringLiteral("{exe}"), exe);
        text.replace(QStringLiteral("{first}"), first);
        text.replace(QStringLiteral("{second}"), second);
        text.replace(QStringLiteral("{root}"), root());
        return text;
    }

    // "a/b/" makes a folder, "a/b" an executable file, "a/b!" a file that is not executable,
    // "a/link -> target" a symbolic link.
    void make_tree(const QStringList& entries) {
        for (const QString& raw : entries) {
            const QString entry = expand(raw);
            if (entry.contains(QStringLiteral(" -> "))) {
                const QStringList parts = entry.split(QStringLiteral(" -> "));
                const QString link = QDir(root()).filePath(parts[0]);
                QVERIFY(QDir().mkpath(QFileInfo(link).path()));
                // The target is made absolute as well, since the system would resolve a relative
                // one from the link's own folder and not from the root.
                QVERIFY(QFile::link(QDir(root()).filePath(parts[1]), link));
            } else if (entry.endsWith(QLatin1Char('/'))) {
                QVERIFY(QDir().mkpath(QDir(root()).filePath(entry)));
            } else {
                const bool executable = !entry.endsWith(QLatin1Char('!'));
                // Drops the "!" mark from the file name: "bin2/rclone!" creates bin2/rclone with
                // mode 0644.
                const QString file = QDir(root()).filePath(executable ? entry : entry.chopped(1));
                QVERIFY(QDir().mkpath(QFileInfo(file).path()));
                QFile f(file);
                QVERIFY(f.open(QIODevice::WriteOnly));
                f.write("#!/bin/sh\n");
                f.close();
                // An explicit chmod gives the exact mode, while the mode at creation also depends
                // on the umask of the process.
                QVERIFY(::chmod(QFile::encodeName(file).constData(), executable ? 0755 : 0644) ==
                        0);
            }
        }
    }

    // Empty, "." and "cur" entries go into PATH as they stand, because the cases on the current
    // folder need relative ones; the others become absolute. {"", ".", "bin"} turns into ":.:"
    // followed by the full path of bin. An empty list gives an empty PATH.
    void set_path(const QStringList& folders) {
        QStringList expanded;
        for (const QString& f : folders)
            expanded << (f.isEmpty() || f == QStringLiteral(".") || f == QStringLiteral("cur")
                             ? f
                             : QDir(root()).filePath(expand(f)));
        qputenv("PATH", expanded.join(QLatin1Char(':')).toLocal8Bit());
    }

private Q_SLOTS:
    void initTestCase() {
        saved_path = qgetenv("PATH");
        saved_cwd = QDir::currentPath();
        // Asked from the platform's own layer, as init has not yet installed the fake one.
        exe = platform::layer().executable_name(QStringLiteral("rclone"));
    }

    void init() {
        // Each case gets a fresh tree.
        tmp = std::make_unique<QTemporaryDir>();
        QVERIFY(tmp->isValid());
        QVERIFY(QDir().mkpath(root() + QStringLiteral("/prog")));
        QVERIFY(QDir().mkpath(root() + QStringLiteral("/cur")));
        // Relative hints such as cur/missing, and the relative PATH entries, resolve from the
        // root.
        QVERIFY(QDir::setCurrent(root()));
        sys.start = root() + QStringLiteral("/prog");
        sys.local = root() + QStringLiteral("/local");
        sys.store = false;
        sys.where.reset();
        sys.where_calls = 0;
        sys.where_timeout = -1;
        // With PATH empty, an rclone installed on the machine can't be found in place of the one a
        // case expects.
        qputenv("PATH", QByteArray());
        platform::set_layer(&sys);
    }

    void cleanup() {
        // Null brings the platform's own layer back; the tests of the real `where` step rely on
        // the same call.
        platform::set_layer(nullptr);
        qputenv("PATH", saved_path);
        // Leaves the temporary folder before the next init replaces tmp and so deletes the old
        // tree.
        QDir::setCurrent(saved_cwd);
    }

    void finds_first_place_in_order_data() {
        QTest::addColumn<QStringList>("tree");
        QTest::addColumn<QString>("hint");
        QTest::addColumn<bool>("store");
        QTest::addColumn<bool>("local_set");
        QTest::addColumn<QStringList>("path");
        QTest::addColumn<QString>("where");
        QTest::addColumn<QString>("expected");

        const QStringList none;
        const QString no_where; // null: the where step fails

        // The hint has a folder part, so it is tried as a path. It wins over the tools copy
        // although the file is not executable, and its ".." stays in the result.
        QTest::newRow("relative hint file is returned unchanged, whatever its name")
            << QStringList{"cur/custom-tool!", "prog/tools/rclone/{exe}"}
            << "cur/../cur/custom-tool" << false << true << none << no_where
            << "cur/../cur/custom-tool";
        // The process start looks a bare name up on the search path only, so must the hint.
        QTest::newRow("bare hint in the current folder is passed over")
            << QStringList{"rclone.exe", "cur/rclone.exe", "bin/{exe}"} << "rclone.exe" << false
            << true << QStringList{"", ".", "bin"} << no_where << "{root}/bin/{exe}";
        // The file is found under the hint's own name, rclone.exe, and before the tools copy,
        // which would win without a hint.
        QTest::newRow("bare hint is looked up on the search path")
            << QStringList{"rclone.exe", "bin/rclone.exe", "prog/tools/rclone/{exe}"} << "rclone.exe"
            << false << true << QStringList{"bin"} << no_where << "{root}/bin/rclone.exe";
        QTest::newRow("hint naming a folder is passed over")
            << QStringList{"cur/hintdir/", "prog/tools/rclone/{exe}"} << "cur/hintdir" << false
            << true << none << no_where << "{root}/prog/tools/rclone/{exe}";
        QTest::newRow("hint naming nothing is passed over")
            << QStringList{"prog/{exe}"} << "cur/missing" << false << true << none << no_where
            << "{root}/prog/{exe}";
        QTest::newRow("tools folder wins over the copy beside the program")
            << QStringList{"prog/{exe}", "prog/tools/rclone/{exe}"} << "" << false << true << none
            << no_where << "{root}/prog/tools/rclone/{exe}";
        // Both program-folder copies exist here, so only the Store identity can explain why the
        // package copy is returned.
        QTest::newRow("store build skips both program-folder copies")
            << QStringList{"prog/{exe}", "prog/tools/rclone/{exe}", "{pkg}/v1/{exe}"} << "" << true
            << true << none << no_where << "{root}/{pkg}/v1/{exe}";
        QTest::newRow("store build goes on to the search path")
            << QStringList{"prog/{exe}", "prog/tools/rclone/{exe}", "bin/{exe}"} << "" << true
            << true << QStringList{"bin"} << no_where << "{root}/bin/{exe}";
        QTest::newRow("a folder named like the executable is passed over")
            << QStringList{"prog/tools/rclone/{exe}/", "prog/{exe}"} << "" << false << true << none
            << no_where << "{root}/prog/{exe}";
        // A plain tree search would meet Other/{exe} first, as it lies one level higher than the
        // copy in v1. The package folder therefore needs a look of its own before that search.
        QTest::newRow("package folder before a shallower copy elsewhere under the root")
            << QStringList{"{packages}/Other/{exe}", "{pkg}/v1/{exe}"} << "" << false << true
            << none << no_where << "{root}/{pkg}/v1/{exe}";
        // The first look goes only into the subfolders of the package folder, so v1 wins over the
        // copy at the top.
        QTest::newRow("package folder is searched one level down, not at its top")
            << QStringList{"{pkg}/{exe}", "{pkg}/v1/{exe}"} << "" << false << true << none
            << no_where << "{root}/{pkg}/v1/{exe}";
        QTest::newRow("package folder's top is still found by the tree search")
            << QStringList{"{pkg}/{exe}", "{packages}/Other/deeper/{exe}"} << "" << false << true
            << none << no_where << "{root}/{pkg}/{exe}";
        QTest::newRow("the packages root itself comes first")
            << QStringList{"{packages}/{exe}", "{packages}/a/{exe}"} << "" << false << true << none
            << no_where << "{root}/{packages}/{exe}";
        QTest::newRow("name compared in any letter case")
            << QStringList{"{packages}/a/RCLONE"} << "" << false << true << none << no_where
            << "{root}/{packages}/a/RCLONE";
        // make_tree creates the inner file's parent, so a folder with the executable's name exists
        // on the way down.
        QTest::newRow("folder named like the executable in the tree: searched into, not returned")
            << QStringList{"{packages}/a/{exe}/{exe}"} << "" << false << true << none << no_where
            << "{root}/{packages}/a/{exe}/{exe}";
        QTest::newRow("a symbolic link to a folder is not followed")
            << QStringList{"outside/{exe}", "{packages}/link -> outside"} << "" << false << true
            << none << no_where << "";
        QTest::newRow("local data folder unset: package copy unseen, search path still used")
            << QStringList{"{pkg}/v1/{exe}", "bin/{exe}"} << "" << false << false
            << QStringList{"bin"} << no_where << "{root}/bin/{exe}";
        // Both the package step and the search path yield nothing here, which leaves the `where`
        // output as the only source.
        QTest::newRow("local data folder unset: where still used")
            << QStringList{"{pkg}/v1/{exe}", "w/{exe}"} << "" << false << false << none
            << "{root}/w/{exe}\n"
            << "{root}/w/{exe}";
        QTest::newRow("winget copy before the search path")
            << QStringList{"{packages}/x/{exe}", "bin/{exe}"} << "" << false << true
            << QStringList{"bin"} << no_where << "{root}/{packages}/x/{exe}";
        // bin2 is listed with a trailing slash, and the result must still have a single slash
        // before the name.
        QTest::newRow("search path in its order, as listed")
            << QStringList{"bin1/", "bin2/{exe}", "bin3/{exe}"} << "" << false << true
            << QStringList{"bin1", "bin2/", "bin3"} << no_where << "{root}/bin2/{exe}";
        QTest::newRow("search path passes over a folder and a file that can't be run")
            << QStringList{"bin1/{exe}/", "bin2/{exe}!", "bin3/{exe}"} << "" << false << true
            << QStringList{"bin1", "bin2", "bin3"} << no_where << "{root}/bin3/{exe}";
        // The entry "cur" would lead to the copy, because the working folder is the root. Relative
        // PATH folders are thus skipped too, not only the empty one and ".".
        QTest::newRow("search path never looks in the current folder")
            << QStringList{"cur/{exe}"} << "" << false << true << QStringList{"", ".", "cur"}
            << no_where << "";
        QTest::newRow("where: line trimmed, name in another case accepted")
            << QStringList{"w/RCLONE"} << "" << false << true << none << "  {root}/w/RCLONE \r\n"
            << "{root}/w/RCLONE";
        // The first three lines fail one after the other: a wrong name, a file that is not there,
        // a folder. The fourth is the first one to pass each check.
        QTest::newRow("where: other names, missing files and folders are passed over")
            << QStringList{"w/{exe}.bat", "w/dir/{exe}/", "w2/{exe}"} << "" << false << true << none
            << "{root}/w/{exe}.bat\r\n{root}/w/gone/{exe}\r\n{root}/w/dir/{exe}\r\n{root}/w2/"
               "{exe}\r\n"
            << "{root}/w2/{exe}";
        // The text is empty but not null, so the step succeeds without output; in the next row it
        // fails.
        QTest::newRow("where: empty output gives nothing")
            << none << "" << false << true << none << ""
            << "";
        QTest::newRow("where: failure gives nothing")
            << none << "" << false << true << none << no_where << "";
    }

    void finds_first_place_in_order() {
        QFETCH(QStringList, tree);
        QFETCH(QString, hint);
        QFETCH(bool, store);
        QFETCH(bool, local_set);
        QFETCH(QStringList, path);
        QFETCH(QString, where);
        QFETCH(QString, expected);

        make_tree(tree);
        // A failed QVERIFY in make_tree returns from make_tree only, so the case has to stop by
        // itself.
        if (QTest::currentTestFailed())
            return;
        sys.store = store;
        if (!local_set)
            sys.local.clear();
        // A null text leaves sys.where without a value, as init set it.
        if (!where.isNull())
            sys.where = expand(where);
        set_path(path);

        // QString compares null and empty as equal, so an empty expected text accepts either as
        // "nothing found".
        QCOMPARE(which_rclone(expand(hint)), expand(expected));
    }

    // Sibling order is whatever the file system lists, so {first} and {second} are the two
    // sibling folders of `top` in the order it lists them.
    void tree_walk_order_data() {
        QTest::addColumn<QStringList>("tree");
        QTest::addColumn<QString>("expected");
        // The copy in second lies one level below its sibling's, and the files directly in both
        // siblings are looked at before the search goes deeper.
        QTest::newRow("all siblings before the first one's subfolders")
            << QStringList{"{packages}/top/{first}/x/{exe}", "{packages}/top/{second}/{exe}"}
            << "{root}/{packages}/top/{second}/{exe}";
        // The copy in second is one level higher, yet the one in first wins. The search is
        // therefore not level by level: below the siblings it finishes one branch before it starts
        // the next.
        QTest::newRow("the first sibling's whole walk before the second one's subfolders")
            << QStringList{"{packages}/top/{first}/x/y/{exe}", "{packages}/top/{second}/z/{exe}"}
            << "{root}/{packages}/top/{first}/x/y/{exe}";
    }

    void tree_walk_order() {
        QFETCH(QStringList, tree);
        QFETCH(QString, expected);
        // The folders have to exist before their order can be read, so the tree is built in two
        // steps. The second step only adds to p and q and puts nothing new beside them.
        make_tree({"{packages}/top/p/", "{packages}/top/q/"});
        const QString top = QDir(root()).filePath(expand("{packages}/top"));
        // Unsorted keeps the order of the file system, which is the order that the search itself
        // goes by.
        const QStringList order =
            QDir(top).entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Unsorted);
        QCOMPARE(order.size(), 2);
        first = order[0];
        second = order[1];
        make_tree(tree);
        QCOMPARE(which_rclone(QString()), expand(expected));
    }

    void where_step_runs_last_with_its_time_out_data() {
        QTest::addColumn<int>("timeout");
        QTest::addColumn<int>("expected_timeout");
        // -2 is a mark for calling which_rclone without a time-out argument, which shows that the
        // default is 5000.
        QTest::newRow("default") << -2 << 5000;
        QTest::newRow("shortened") << 300 << 300;
    }

    void where_step_runs_last_with_its_time_out() {
        QFETCH(int, timeout);
        QFETCH(int, expected_timeout);
        make_tree({"w/{exe}"});
        sys.where = expand("{root}/w/{exe}\n");
        const QString found =
            timeout == -2 ? which_rclone(QString()) : which_rclone(QString(), timeout);
        QCOMPARE(found, expand("{root}/w/{exe}"));
        QCOMPARE(sys.where_timeout, expected_timeout);

        // An earlier find never starts the child.
        make_tree({"prog/{exe}"});
        // The search above has already run the step once, so the count has to start again.
        sys.where_calls = 0;
        QCOMPARE(which_rclone(QString()), expand("{root}/prog/{exe}"));
        QCOMPARE(sys.where_calls, 0);
    }

    // The real `where` step of this system: every match on PATH, in PATH order.
    void real_where_lists_every_match_on_the_path() {
        platform::set_layer(nullptr);
        make_tree({"bin1/{exe}", "bin2/", "bin3/{exe}", "cur/{exe}"});
        // The working folder is the root, so "cur" would lead to an executable. Only bin1 and bin3
        // may appear in the output, since bin2 is empty and the other entries are relative.
        set_path({"bin1", "", ".", "cur", "bin2", "bin3"});
        const auto output = platform::layer().where_output(QStringLiteral("rclone"), 5000);
        QVERIFY(output.has_value());
        QStringList lines = output->split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        for (QString& line : lines)
            line = QDir::cleanPath(line);
        QCOMPARE(lines, QStringList({expand("{root}/bin1/{exe}"), expand("{root}/bin3/{exe}")}));
    }

    // A PATH folder on a file system that stops answering must cost no more than the time-out.
    void real_where_gives_up_after_its_time_out() {
        platform::set_layer(nullptr);
        qputenv("PATH", saved_path); // rclone finds fusermount3 there
        const QString missing = LocalMount::missing_component();
        if (!missing.isEmpty())
            QSKIP(qPrintable(missing));
        make_tree({"drives/X:/", "source/bin/{exe}"});
        LocalMount mount(root() + QStringLiteral("/drives"), QStringLiteral("X:"),
                         root() + QStringLiteral("/source"));
        QVERIFY2(mount.start(), qPrintable(mount.why()));
        // Proves that the mount serves the file before it is frozen; otherwise a missing file
        // could pass for a time-out.
        QVERIFY(QFileInfo::exists(mount.mount_path() + QStringLiteral("/bin/") + exe));
        // PATH can't name a folder with a colon in it: reach the mount through a link.
        const QString frozen_bin = root() + QStringLiteral("/frozen-bin");
        QVERIFY(QFile::link(mount.mount_path() + QStringLiteral("/bin"), frozen_bin));
        qputenv("PATH", frozen_bin.toLocal8Bit());

        mount.freeze_rclone();
        QTest::qSleep(50); // the signal stops rclone's threads asynchronously
        QElapsedTimer clock;
        clock.start();
        const auto output = platform::layer().where_output(QStringLiteral("rclone"), 400);
        const qint64 took = clock.elapsed();
        // Thawed before the checks, because a failing QVERIFY2 returns at once and would destroy
        // the mount while it is still frozen.
        mount.thaw_rclone();
        QVERIFY2(!output.has_value(), qPrintable(output.value_or(QString())));
        // The limit lies far above the 400 ms asked for, so a slow machine does not fail the test.
        QVERIFY2(took < 3000, qPrintable(QString::number(took)));

        // Answering again, the same folder is listed.
        const auto again = platform::layer().where_output(QStringLiteral("rclone"), 5000);
        QVERIFY(again.has_value());
        // The path has to come back through the link, as PATH names it, and not as the folder
        // behind the link.
        QCOMPARE(QDir::cleanPath(again->trimmed()), frozen_bin + QLatin1Char('/') + exe);
    }
};

QTEST_GUILESS_MAIN(TestRcloneLocate)
#include "test_rclone_locate.moc"
