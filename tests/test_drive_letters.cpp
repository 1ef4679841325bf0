/*
 * Checks the drive letter functions against a scripted platform layer, so no real drive plays a
 * part. DriveLayer makes each snapshot from a mask and a set of roots and notes which roots are
 * asked about. A test fills those fields, installs the layer and then calls the free functions.
 * One DriveLayer object serves all tests and keeps its fields between them, so a test must set or
 * clear whatever it relies on.
 */
#include "core/drive_letters.h"
#include "platform/platform.h"

#include <QTest>

#include <algorithm>

namespace {

// Drives as the test says: a bit mask (or a failing mask call) and the roots that exist.
class DriveLayer : public platform::Layer {
public:
    // No value stands for a failed mask call, which is different from 0, a successful call that
    // found no drives.
    std::optional<quint32> mask;
    QSet<QString> roots;
    // Each question in the order it was asked, repeats included. It is mutable because the
    // callback made in the const drive_snapshot() appends to it.
    mutable QStringList asked;

    // The callback holds this object's address and reads roots at the time it is called, so a
    // snapshot must not be used after the layer is gone.
    platform::DriveSnapshot drive_snapshot() const override {
        return platform::DriveSnapshot(mask, [this](const QString& letter) {
            asked << letter;
            return roots.contains(letter);
        });
    }
};

// A is bit 0 and Z is bit 25, so CDZ gives 0x200000C. The letters must be capitals from A to Z,
// since others would shift by a wrong or too large amount.
quint32 mask_of(const QString& letters) {
    quint32 mask = 0;
    for (const QChar c : letters)
        mask |= quint32(1) << (c.unicode() - u'A');
    return mask;
}

// Keeps the order of the letters: YX becomes Y: and then X:. Comparing with such a list therefore
// checks the order of the result as well, and an empty text gives an empty list.
QStringList drives(const QString& letters) {
    QStringList out;
    for (const QChar c : letters)
        out << QString(c) + QLatin1Char(':');
    return out;
}

// A QSet has no fixed order, so it is sorted before it is compared with a list written from A to
// Z.
QStringList sorted(const QSet<QString>& set) {
    QStringList list(set.begin(), set.end());
    list.sort();
    return list;
}

} // namespace

class TestDriveLetters : public QObject {
    Q_OBJECT

    DriveLayer sys;

private Q_SLOTS:
    // A failed check leaves a test early, so the layer is taken out here and not at the end of
    // each test.
    void cleanup() { platform::set_layer(nullptr); }

    void normalize_data() {
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("expected");
        // QCOMPARE treats a null and an empty QString as equal, so this row does not fix which of
        // the two comes back.
        QTest::newRow("nothing") << QString() << "";
        QTest::newRow("empty") << ""
                               << "";
        QTest::newRow("auto") << "auto"
                              << "AUTO";
        QTest::newRow("Auto with blanks") << "  Auto \t"
                                          << "AUTO";
        QTest::newRow("auto with a slash") << "auto/"
                                           << "AUTO";
        QTest::newRow("bare letter") << "x"
                                     << "X:";
        QTest::newRow("letter and colon") << "x:"
                                          << "X:";
        QTest::newRow("backslash") << "x:\\"
                                   << "X:";
        QTest::newRow("slash") << "x:/"
                               << "X:";
        // Outer blanks and all trailing separators go, which leaves x:, and the capital gives X:.
        QTest::newRow("several separators and blanks") << " x:\\/\\// "
                                                       << "X:";
        QTest::newRow("bare letter with separator") << "y\\"
                                                    << "Y:";
        // Nothing is left once the separator is gone, and no colon is added to an empty text.
        QTest::newRow("lone backslash") << "\\"
                                        << "";
        // A single character gets a colon only when it is a letter.
        QTest::newRow("single digit") << "1"
                                      << "1";
        QTest::newRow("two letters") << "xy"
                                     << "XY";
        QTest::newRow("inner separators stay") << "c:\\data\\"
                                               << "C:\\DATA";
        // The test for a letter is not limited to A to Z here, so this one gets its capital and a
        // colon too.
        QTest::newRow("letter outside ASCII") << QString::fromUtf8("ä") << QString::fromUtf8("Ä:");
    }

    void normalize() {
        QFETCH(QString, input);
        QFETCH(QString, expected);
        QCOMPARE(normalize_drive_letter(input), expected);
    }

    void is_mounted_tests_the_root_of_the_drive_data() {
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("asked");
        QTest::newRow("X:") << "X:"
                            << "X:";
        QTest::newRow("x:") << "x:"
                            << "X:";
        QTest::newRow("x:\\") << "x:\\"
                              << "X:";
        QTest::newRow("x:/ and more") << "x:/\\/"
                                      << "X:";
        QTest::newRow("empty names the current root") << ""
                                                      << "";
    }

    // Only the normalized spelling is in roots, so a question in any other spelling would answer
    // false. The list of questions also shows that exactly one root was asked for.
    void is_mounted_tests_the_root_of_the_drive() {
        QFETCH(QString, input);
        QFETCH(QString, asked);
        platform::set_layer(&sys);
        sys.asked.clear();
        sys.roots = {asked};
        QVERIFY(is_mounted(input));
        QCOMPARE(sys.asked, QStringList{asked});
        // With the root gone the same input must turn false, so an earlier answer may not be kept.
        sys.roots.clear();
        QVERIFY(!is_mounted(input));
    }

    // The used letters are written upwards and the available ones downwards from Z, which is the
    // order they are offered in. The mask is a qint64 so that -1 cannot be mistaken for a real
    // 32-bit mask.
    void letters_in_use_and_free_data() {
        QTest::addColumn<qint64>("mask"); // -1: the mask call fails
        QTest::addColumn<QString>("roots");
        QTest::addColumn<QStringList>("reserved");
        QTest::addColumn<QString>("used");
        QTest::addColumn<QString>("available");
        QTest::addColumn<QString>("next");

        const QStringList none;
        QTest::newRow("C, D and Z in use") << qint64(mask_of("CDZ")) << "" << none << "CDZ"
                                           << "YXWVUTSRQPONMLKJIHGFE"
                                           << "Y:";
        // A reservation only affects the choice of the next letter: Y stays in the available list
        // but is skipped, which gives X:.
        QTest::newRow("Z in use, Y reserved")
            << qint64(mask_of("Z")) << "" << QStringList{"Y:"} << "Z"
            << "YXWVUTSRQPONMLKJIHGFED"
            << "X:";
        // Reservations are compared as exact text, so neither y: nor a bare Y blocks Y:.
        QTest::newRow("a reservation in lower case reserves nothing")
            << qint64(mask_of("Z")) << "" << QStringList{"y:", "Y"} << "Z"
            << "YXWVUTSRQPONMLKJIHGFED"
            << "Y:";
        QTest::newRow("no drives: A, B and C are still never offered")
            << qint64(0) << "" << none << ""
            << "ZYXWVUTSRQPONMLKJIHGFED"
            << "Z:";
        QTest::newRow("D to Z all in use")
            << qint64(mask_of("DEFGHIJKLMNOPQRSTUVWXYZ")) << "" << none << "DEFGHIJKLMNOPQRSTUVWXYZ"
            << ""
            << "";
        QTest::newRow("free letters all reserved")
            << qint64(mask_of("ABCDEFGHIJKLMNOPQRSTUVW")) << "" << QStringList{"X:", "Y:", "Z:"}
            << "ABCDEFGHIJKLMNOPQRSTUVW"
            << "ZYX"
            << "";
        // 0xFC000000 sets bits 26 to 31, which belong to no letter and must not show up as drives.
        QTest::newRow("bits above Z mean no drive")
            << qint64(0xFC000000u | mask_of("Z")) << "" << none << "Z"
            << "YXWVUTSRQPONMLKJIHGFED"
            << "Y:";
        // A counts as used although it is never offered, and E drops out of the available list. Z
        // is used and Y reserved, so X: is next.
        QTest::newRow("failed mask call: roots are probed")
            << qint64(-1) << "AEZ" << QStringList{"Y:"} << "AEZ"
            << "YXWVUTSRQPONMLKJIHGFD"
            << "X:";
        QTest::newRow("failed mask call, no roots") << qint64(-1) << "" << none << ""
                                                    << "ZYXWVUTSRQPONMLKJIHGFED"
                                                    << "Z:";
    }

    void letters_in_use_and_free() {
        QFETCH(qint64, mask);
        QFETCH(QString, roots);
        QFETCH(QStringList, reserved);
        QFETCH(QString, used);
        QFETCH(QString, available);
        QFETCH(QString, next);

        platform::set_layer(&sys);
        sys.mask = mask < 0 ? std::nullopt : std::optional<quint32>(static_cast<quint32>(mask));
        const QStringList root_list = drives(roots);
        sys.roots = QSet<QString>(root_list.begin(), root_list.end());
        sys.asked.clear();

        // This has to be the first call after asked was cleared. The questions are compared before
        // the other functions run, since those may probe again and lengthen the list.
        QCOMPARE(sorted(used_drive_letters()), drives(used));
        // Probing asks for each letter's root, and only when the mask is missing.
        QCOMPARE(sys.asked, mask < 0 ? drives("ABCDEFGHIJKLMNOPQRSTUVWXYZ") : QStringList());
        QCOMPARE(available_drive_letters(), drives(available));
        QCOMPARE(next_available_drive_letter(QSet<QString>(reserved.begin(), reserved.end())),
                 next);
        // Leaving out the argument must give the same letter as an empty set of reservations.
        if (reserved.isEmpty())
            QCOMPARE(next_available_drive_letter(), next);
    }
};

QTEST_GUILESS_MAIN(TestDriveLetters)
#include "test_drive_letters.moc"
