#pragma once
// Filling in the target editor while a window operation holds it open, and the window's
// folders with the editor's texts.

#include "support/modal_script.h"
#include "support/window_fixture.h"
#include "targets/target_dialog.h"

#include <QString>
#include <functional>
#include <memory>

// Runs `fill` on the first TargetDialog that opens modally within `timeout_ms`, from inside
// its event loop; `fill` accepts or rejects it. If none opens, nothing runs; `opened` tells.
class EditorScript : public ModalScript {
public:
    explicit EditorScript(std::function<void(TargetDialog*)> fill, int timeout_ms = 5000)
        : ModalScript(on_dialog<TargetDialog>(std::move(fill)), timeout_ms) {}
};

// Sets the editor's SFTP or Dropbox fields: "name=web", "letter=X:", "type=dropbox",
// "host=..", "port=..", "user=..", "path=..", "key=..", "pass=..", "remote=..", "dpath=..".
void fill_editor(TargetDialog* dialog, const QStringList& fields);

// The window's folders with catalogues that hold the editor's keys as "<key> [<code>]"
// ("obscure_password_error_text" as "obscuring failed: {error} [<code>]"), and drives A: to Z:
// in use as `used_mask` says (bit 0 is A:).
class EditorFixture : public WindowFixture {
public:
    EditorFixture();
    platform::DriveSnapshot drive_snapshot() const override {
        const platform::DriveSnapshot real = WindowFixture::drive_snapshot();
        return platform::DriveSnapshot(used_mask, [real](const QString& letter) {
            return real.root_exists(letter);
        });
    }
    quint32 used_mask = 0;
};
