// config.ini before and after the target editor's changes, byte for byte.

#include "core/errors.h"
#include "core/ini_config.h"
#include "support/config_text.h"
#include "targets/target_sections.h"

#include <QTest>

namespace {

// "key=value" gives a value, a bare "key" a key with no value.
EditorRecord record_of(const QStringList& fields) {
    // The split is at the first '=', so a value may hold further ones. "pass=" gives an empty but
    // present value, while a bare "pass" gives nullopt; the edit rows below depend on that
    // difference.
    EditorRecord record;
    for (const QString& f : fields) {
        const qsizetype eq = f.indexOf(u'=');
        if (eq < 0)
            record.append({f, std::nullopt});
        else
            record.append({f.left(eq), f.mid(eq + 1)});
    }
    return record;
}

// One step: "add|<record fields>", "edit|<old name>|<record fields>", "dup|<name>",
// "delete|<name>|<name>...". Copies use the word "Kopie".
void run_step(IniConfig& cfg, const QString& step) {
    // Every '|' separates, so no name or value in a step can contain one. What remains after the
    // operation word is record fields or section names.
    QStringList f = step.split(u'|');
    const QString op = f.takeFirst();
    if (op == u"add") {
        // This works on cfg directly, unlike the two branches that assign a returned config. If
        // the call throws, cfg is left in whatever state the call gave it, and changes() then
        // compares exactly that state.
        add_target_section(cfg, record_of(f));
    } else if (op == u"edit") {
        const QString old_name = f.takeFirst();
        // The assignment happens only when the call returns. A refusal throws first, so cfg is not
        // replaced.
        cfg = replace_target_section(cfg, old_name, record_of(f));
    } else if (op == u"dup") {
        // The copy's name is worked out from cfg as it stands before this step. A second "dup|web"
        // therefore sees "web (Kopie)" already there and takes "web (Kopie 2)". Fields after the
        // first are ignored.
        cfg = duplicate_target_section(cfg, f.at(0), copy_name_for(cfg, f.at(0), QStringLiteral("Kopie")));
    } else if (op == u"delete") {
        // The remaining fields go over as one list, so a single step can delete several targets.
        delete_target_sections(cfg, f);
    } else {
        // QFAIL marks the test failed and returns from this function alone; the loop in changes()
        // still goes on to the next step.
        QFAIL(qPrintable(QStringLiteral("unknown step ") + step));
    }
}

// The closing empty string is the blank line between sections. Because each list carries its own,
// sections can be joined with + and still come out separated.
const QStringList kGeneral = {"[general]", "rclone_path = rclone.exe", ""};
// auto_refresh is here because the edit records below don't carry it: a row that edits this
// section shows whether a key unknown to the record survives.
const QStringList kWeb = {"[target:web]", "letter = X:", "type = sftp", "host = h1", "port = 22",
                          "user = u1", "path = /", "key_file = ", "pass = ", "auto_refresh = true", ""};
// The leading zero in port=022 must reach the file unchanged, which shows the port is treated as
// text and not turned into a number.
const QString kSftpNas = "add|name=nas|letter=AUTO|type=sftp|host=nas.lan|port=022|user=bob|path=/srv|key_file=|pass=OBSCURED";
// The connection keys are bare, so they have no value and must not be written. "path=" has an
// empty value and must appear as "path = ".
const QString kDropboxBox = "add|name=box|letter=Y:|type=dropbox|remote_name=mydrop|path=|host|port|user|key_file|pass";

// Short neighbour sections that make order visible: target("a", "D:") gives "[target:a]", "letter
// = D:", "type = sftp", "host = a.lan" and a blank line.
QStringList target(const QString& name, const QString& letter) {
    return {"[target:" + name + "]", "letter = " + letter, "type = sftp", "host = " + name + ".lan", ""};
}

} // namespace

// changes() runs scripted steps against a whole config and compares the written text, so order,
// spacing and untouched sections count as much as the edited values. copy_names() checks the
// naming of copies alone, without duplicating a section.
class TargetSectionsTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void changes_data();
    void changes();
    void copy_names_data();
    void copy_names();
};

// Each row gives the file before, the steps for run_step(), the file afterwards and whether a step
// must throw. In refused rows "after" equals "before", so a refusal has to leave no trace.
void TargetSectionsTest::changes_data() {
    QTest::addColumn<QByteArray>("before");
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<QByteArray>("after");
    QTest::addColumn<bool>("refused");

    const QByteArray base = crlf_lines(kGeneral + kWeb);
    QTest::newRow("add sftp: eight keys in order, port as typed, last")
        << base << QStringList{kSftpNas}
        << crlf_lines(kGeneral + kWeb +
                      QStringList{"[target:nas]", "letter = AUTO", "type = sftp", "host = nas.lan",
                                  "port = 022", "user = bob", "path = /srv",
                                  "key_file = ", "pass = OBSCURED", ""})
        << false;
    QTest::newRow("add dropbox: no connection keys, empty path kept")
        << base << QStringList{kDropboxBox}
        << crlf_lines(kGeneral + kWeb +
                      QStringList{"[target:box]", "letter = Y:", "type = dropbox",
                                  "remote_name = mydrop", "path = ", ""})
        << false;
    // "Web" next to "web" is accepted: target names are compared with case, and the new section
    // goes last.
    QTest::newRow("add a name differing only in case")
        << base
        << QStringList{"add|name=Web|letter=AUTO|type=dropbox|remote_name=r|path=/"
                       "|host|port|user|key_file|pass"}
        << crlf_lines(kGeneral + kWeb +
                      QStringList{"[target:Web]", "letter = AUTO", "type = dropbox",
                                  "remote_name = r", "path = /", ""})
        << false;
    QTest::newRow("add clash refused")
        << base << QStringList{"add|name=web|letter=AUTO|type=sftp|host=x|port=22|user=u|path=/|key_file=|pass="}
        << base << true;
    // "path=/100%" holds a percent sign that is neither doubled nor part of a reference, so the
    // value is refused. The keys listed before path would be the ones left behind if the section
    // were written piece by piece.
    QTest::newRow("add with a lone percent leaves no part of the section")
        << base << QStringList{"add|name=p|letter=AUTO|type=sftp|host=x|port=22|user=u|path=/100%|key_file=|pass="}
        << base << true;

    // The edited target sits between two others on both sides, so a section that was removed and
    // appended again would show up in the wrong place.
    const QByteArray five = crlf_lines(kGeneral + target("a", "D:") + target("b", "E:") + kWeb +
                                       target("c", "F:") + target("d", "G:"));
    // Only the header line changes. The record has no auto_refresh field, yet the line must stay
    // at the end of the section.
    QTest::newRow("rename the middle one keeps its place and auto_refresh")
        << five
        << QStringList{"edit|web|name=www|letter=X:|type=sftp|host=h1|port=22|user=u1|path=/"
                       "|key_file=|pass="}
        << crlf_lines(kGeneral + target("a", "D:") + target("b", "E:") +
                      QStringList{"[target:www]", "letter = X:", "type = sftp", "host = h1",
                                  "port = 22", "user = u1", "path = /",
                                  "key_file = ", "pass = ", "auto_refresh = true", ""} +
                      target("c", "F:") + target("d", "G:"))
        << false;
    QTest::newRow("rename onto another target refused")
        << five << QStringList{"edit|web|name=c|letter=X:|type=sftp|host=h1|port=22|user=u1|path=/|key_file=|pass="}
        << five << true;
    // Bare fields leave stored lines alone, so host, port, user, key_file and pass keep their
    // text. letter and type change where they stand; remote_name and path were not in the section
    // and are appended in record order.
    QTest::newRow("switch to dropbox keeps connection keys, appends remote_name")
        << crlf_lines(kGeneral + QStringList{"[target:web]", "letter = X:", "type = sftp",
                                             "host = h1", "port = 2222", "user = u1",
                                             "key_file = /k", "pass = OLD", ""})
        << QStringList{"edit|web|name=web|letter=AUTO|type=dropbox|remote_name=drop|path=/"
                       "docs|host|port|user|key_file|pass"}
        << crlf_lines(kGeneral + QStringList{"[target:web]", "letter = AUTO", "type = dropbox",
                                             "host = h1", "port = 2222", "user = u1",
                                             "key_file = /k", "pass = OLD", "remote_name = drop",
                                             "path = /docs", ""})
        << false;
    // The opposite direction: the record does not mention remote_name, so it stays, and the five
    // connection keys are added behind the existing path.
    QTest::newRow("switch back to sftp keeps remote_name")
        << crlf_lines(kGeneral + QStringList{"[target:web]", "letter = AUTO", "type = dropbox",
                                             "remote_name = drop", "path = /", ""})
        << QStringList{"edit|web|name=web|letter=AUTO|type=sftp|host=h|port=22|user=u|path=/"
                       "|key_file=|pass="}
        << crlf_lines(kGeneral + QStringList{"[target:web]", "letter = AUTO", "type = sftp",
                                             "remote_name = drop", "path = /", "host = h",
                                             "port = 22", "user = u", "key_file = ", "pass = ", ""})
        << false;
    // "pass=" is a present, empty value and replaces STORED. A bare "pass" would have kept it, as
    // in the switch to dropbox above.
    QTest::newRow("cleared password stored empty")
        << crlf_lines(kGeneral + QStringList{"[target:web]", "letter = X:", "type = sftp",
                                             "host = h1", "port = 22", "user = u1", "path = /",
                                             "key_file = ", "pass = STORED", ""})
        << QStringList{"edit|web|name=web|letter=X:|type=sftp|host=h1|port=22|user=u1|path=/"
                       "|key_file=|pass="}
        << crlf_lines(kGeneral + QStringList{"[target:web]", "letter = X:", "type = sftp",
                                             "host = h1", "port = 22", "user = u1", "path = /",
                                             "key_file = ", "pass = ", ""})
        << false;

    // The editor shows read values: "%%" as "%", a reference as what it names.
    const QByteArray percent =
        crlf_lines(QStringList{"[DEFAULT]", "base = /srv", ""} + kGeneral +
                   QStringList{"[target:web]", "letter = X:", "type = sftp", "host = h1",
                               "port = 22", "user = u1", "path = %(base)s/100%%",
                               "key_file = ", "pass = ", "note = 50%% off", ""} +
                   QStringList{"[misc]", "ratio = 5%%", ""});
    // The stored path reads as "/srv/100%" (base is "/srv", "%%" is "%"), which is just what the
    // record brings. It counts as unchanged and its raw text stays, while host and the section
    // name change. Writing the read value back would lose the reference and leave a lone percent.
    QTest::newRow("edit keeps percent texts of untouched fields and other sections")
        << percent
        << QStringList{"edit|web|name=web2|letter=X:|type=sftp|host=h2|port=22|user=u1|path=/srv/"
                       "100%|key_file=|pass="}
        << crlf_lines(QStringList{"[DEFAULT]", "base = /srv", ""} + kGeneral +
                      QStringList{"[target:web2]", "letter = X:", "type = sftp", "host = h2",
                                  "port = 22", "user = u1", "path = %(base)s/100%%",
                                  "key_file = ", "pass = ", "note = 50%% off", ""} +
                      QStringList{"[misc]", "ratio = 5%%", ""})
        << false;
    // "/200%" differs from the read value "/srv/100%", so it would have to be written, and then
    // the lone percent is refused. The whole config stays as it was.
    QTest::newRow("edit refuses a changed value with a lone percent")
        << percent << QStringList{"edit|web|name=web|letter=X:|type=sftp|host=h1|port=22|user=u1|path=/200%|key_file=|pass="}
        << percent << true;
    // The copy takes the raw texts: "%(base)s/100%%" and "50%% off" appear unexpanded in both
    // sections, and the copy stands before [misc].
    QTest::newRow("duplicate keeps percent texts")
        << percent << QStringList{"dup|web"}
        << crlf_lines(QStringList{"[DEFAULT]", "base = /srv", ""} + kGeneral +
                      QStringList{"[target:web]", "letter = X:", "type = sftp", "host = h1",
                                  "port = 22", "user = u1", "path = %(base)s/100%%",
                                  "key_file = ", "pass = ", "note = 50%% off", ""} +
                      QStringList{"[target:web (Kopie)]", "letter = X:", "type = sftp", "host = h1",
                                  "port = 22", "user = u1", "path = %(base)s/100%%",
                                  "key_file = ", "pass = ", "note = 50%% off", ""} +
                      QStringList{"[misc]", "ratio = 5%%", ""})
        << false;

    // Each new copy goes directly behind the source and pushes earlier copies down, so the file
    // ends up with 3, 2, then the unnumbered one. kWeb.mid(1) drops the header line to reuse the
    // body under another name.
    QTest::newRow("duplicate three times: each copy directly behind the source")
        << crlf_lines(kGeneral + kWeb + target("z", "Z:"))
        << QStringList{"dup|web", "dup|web", "dup|web"}
        << crlf_lines(kGeneral + kWeb + QStringList{"[target:web (Kopie 3)]"} + kWeb.mid(1) +
                      QStringList{"[target:web (Kopie 2)]"} + kWeb.mid(1) +
                      QStringList{"[target:web (Kopie)]"} + kWeb.mid(1) + target("z", "Z:"))
        << false;
    QTest::newRow("delete one keeps the rest in order")
        << five << QStringList{"delete|web"}
        << crlf_lines(kGeneral + target("a", "D:") + target("b", "E:") + target("c", "F:") +
                      target("d", "G:"))
        << false;
    // Only "b" matches a section. "nope" has none and "WEB" differs in case from "web", so neither
    // stops the deletion and web stays.
    QTest::newRow("delete names without a section passed over")
        << five << QStringList{"delete|nope|b|WEB"}
        << crlf_lines(kGeneral + target("a", "D:") + kWeb + target("c", "F:") + target("d", "G:"))
        << false;
    QTest::newRow("delete the last target leaves the other sections")
        << crlf_lines(kGeneral + kWeb + QStringList{"[misc]", "k = v", ""})
        << QStringList{"delete|web"} << crlf_lines(kGeneral + QStringList{"[misc]", "k = v", ""})
        << false;
}

void TargetSectionsTest::changes() {
    QFETCH(QByteArray, before);
    QFETCH(QStringList, steps);
    QFETCH(QByteArray, after);
    QFETCH(bool, refused);

    IniConfig cfg;
    cfg.read_bytes(before, QStringLiteral("config.ini"));
    // The untouched config must first write back the same bytes. Otherwise a difference at the end
    // could come from reading and writing and not from the steps.
    QCOMPARE(cfg.write(), before);
    bool threw = false;
    // The first step that throws ends the script. Only AppError counts as a refusal; another
    // exception type would escape from the test.
    try {
        for (const QString& step : steps)
            run_step(cfg, step);
    } catch (const AppError&) {
        threw = true;
    }
    // Both comparisons run for refused rows too, so it is not enough that a step throws: the
    // written text must also still match.
    QCOMPARE(threw, refused);
    QCOMPARE(QString::fromUtf8(cfg.write()), QString::fromUtf8(after));
}

// "existing" lists the target names already in the config, "word" is the copy word put in brackets
// behind the source name.
void TargetSectionsTest::copy_names_data() {
    QTest::addColumn<QStringList>("existing");
    QTest::addColumn<QString>("source");
    QTest::addColumn<QString>("word");
    QTest::addColumn<QString>("expected");

    QTest::newRow("first copy") << QStringList{"web"} << "web" << "Kopie" << "web (Kopie)";
    // The lowest free number wins: the unnumbered copy and 3 are taken, so the answer is 2 and not
    // 4. Numbering starts at 2, because the first copy has no number.
    QTest::newRow("gap filled") << QStringList{"web", "web (Kopie)", "web (Kopie 3)"} << "web" << "Kopie"
                                << "web (Kopie 2)";
    // An existing suffix is not stripped or counted up; the source name is taken whole and gets a
    // second suffix.
    QTest::newRow("copy of a copy") << QStringList{"web", "web (Kopie)"} << "web (Kopie)" << "Kopie"
                                    << "web (Kopie) (Kopie)";
    // "Web (Kopie)" does not block "web (Kopie)", in line with the case-sensitive section names.
    QTest::newRow("case counts") << QStringList{"web", "Web (Kopie)"} << "web" << "Kopie" << "web (Kopie)";
    // Copies made with another word do not count, so "Copy" starts without a number again.
    QTest::newRow("other language's word") << QStringList{"web", "web (Kopie)"} << "web" << "Copy"
                                           << "web (Copy)";
    // With nine copies present the next number has two digits, which a search limited to one digit
    // would miss.
    QTest::newRow("past nine") << QStringList{"w", "w (Kopie)", "w (Kopie 2)", "w (Kopie 3)", "w (Kopie 4)",
                                              "w (Kopie 5)", "w (Kopie 6)", "w (Kopie 7)", "w (Kopie 8)",
                                              "w (Kopie 9)"}
                               << "w" << "Kopie" << "w (Kopie 10)";
    // "%1" is also the placeholder form of QString::arg, so a name holding it must not be filled
    // in while the copy name is put together.
    QTest::newRow("percent and placeholder-like name") << QStringList{"a%1b"} << "a%1b" << "Kopie"
                                                       << "a%1b (Kopie)";
}

void TargetSectionsTest::copy_names() {
    QFETCH(QStringList, existing);
    QFETCH(QString, source);
    QFETCH(QString, word);
    QFETCH(QString, expected);
    IniConfig cfg;
    // The sections stay empty, as the name search depends on section names and not on their keys.
    for (const QString& name : existing)
        cfg.add_section(target_section_name(name));
    QCOMPARE(copy_name_for(cfg, source, word), expected);
}

// No window is needed here, so a QCoreApplication will do. The moc file is included below because
// the Q_OBJECT class lives in this source file.
QTEST_GUILESS_MAIN(TargetSectionsTest)
#include "test_target_sections.moc"
