#include "support/editor_script.h"

#include "targets/target_dialog.h"

#include <QComboBox>
#include <QLineEdit>
#include <QRadioButton>

namespace {

QJsonObject editor_catalogue(const QString& code) {
    QJsonObject o = WindowFixture::catalogue(code);
    for (const char* key :
         {"generic_error_title", "target_dialog_title", "target_dialog_validation_error",
          "target_dialog_validation_error_sftp", "target_dialog_validation_error_dropbox",
          "target_dialog_port_error", "rclone_not_found_error", "select_key_dialog_title",
          "name_exists_error"})
        o.insert(QString::fromLatin1(key), QString::fromLatin1(key) + QStringLiteral(" [") + code + u']');
    // The {error} placeholder is kept so that the program has a place to insert the error.
    o.insert(QStringLiteral("obscure_password_error_text"),
             QStringLiteral("obscuring failed: {error} [") + code + u']');
    return o;
}

} // namespace

EditorFixture::EditorFixture()
    : WindowFixture({{QStringLiteral("de"), editor_catalogue(QStringLiteral("de"))},
                     {QStringLiteral("en"), editor_catalogue(QStringLiteral("en"))}}) {}

void fill_editor(TargetDialog* d, const QStringList& fields) {
    for (const QString& f : fields) {
        // Only the first equals sign splits, so "path=/a=b" sets the path to /a=b.
        const qsizetype eq = f.indexOf(u'=');
        const QString key = f.left(eq), value = f.mid(eq + 1);
        // The fields are applied in list order. The type is chosen by a click, so that the
        // button's click handlers run as for a user, and an unknown key aborts the test at once.
        if (key == u"name")
            d->ed_name->setText(value);
        else if (key == u"letter")
            d->ed_letter->setCurrentIndex(d->ed_letter->findData(value));
        else if (key == u"type")
            (value == u"dropbox" ? d->radio_dropbox : d->radio_sftp)->click();
        else if (key == u"host")
            d->ed_host->setText(value);
        else if (key == u"port")
            d->ed_port->setText(value);
        else if (key == u"user")
            d->ed_user->setText(value);
        else if (key == u"path")
            d->ed_path->setText(value);
        else if (key == u"key")
            d->ed_key->setText(value);
        else if (key == u"pass")
            d->ed_pass->setText(value);
        else if (key == u"remote")
            d->ed_remote_name->setText(value);
        else if (key == u"dpath")
            d->ed_dropbox_path->setText(value);
        else
            qFatal("fill_editor: unknown field %s", qPrintable(key));
    }
}
