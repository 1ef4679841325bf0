#pragma once
// The columns of the target table, left to right: text items up to the status, cell widgets
// after it.
enum TableColumn : int {
    name_column,
    letter_column,
    host_or_remote_column,
    port_column,
    user_column,
    key_file_or_path_column,
    status_column,
    open_drive_column,
    auto_refresh_column,
    ssh_column,
    column_count
};
