#pragma once
#include <QByteArray>

// config.ini exactly as a first start writes it.
inline const QByteArray kFirstStartConfig =
    "[general]\r\n"
    "rclone_path = rclone.exe\r\n"
    "vfs_cache_mode = writes\r\n"
    "buffer_size = 32M\r\n"
    "dir_cache_time = 10s\r\n"
    "poll_interval = 30s\r\n"
    "\r\n"
    "[target:web]\r\n"
    "letter = X:\r\n"
    "type = sftp\r\n"
    "host = 192.168.1.10\r\n"
    "port = 22\r\n"
    "user = username\r\n"
    "path = /\r\n"
    "key_file = \r\n"
    "pass = \r\n"
    "\r\n"
    "[target:server]\r\n"
    "letter = Z:\r\n"
    "type = sftp\r\n"
    "host = files.example.org\r\n"
    "port = 22\r\n"
    "user = username\r\n"
    "path = /share\r\n"
    "key_file = \r\n"
    "pass = \r\n"
    "\r\n";
