// The file access a session hands to transfer plug-ins (QORPUBLIC's
// TransferFileIo): plug-ins open, read, write, seek and close their local
// files only through it, by slot. See subsysapi.h for the rules of the slot
// order.
//
// A file opened for writing ("w" or "a" in the mode) is written beside its
// name, never through a link: it takes its name once the plug-in reported
// it whole (FILETRANSFERAPI::AfterTransfer) or the transfer ended without
// error, and is removed otherwise. Names are those FILETRANSFERAPI::CheckPath
// gave back.
//
// Threads: the transfer thread of the plug-in.
#pragma once

#include <cstdio>

class FILETRANSFERFILEIO {
public:
    virtual ~FILETRANSFERFILEIO() = default;                               // 0, 1
    // mode as fopen's; size: the bytes a file opened for writing will get
    // (for the viewer), ignored otherwise. Null when it cannot be opened.
    virtual FILE* Fopen(char const* name, char const* mode, long size) = 0; // 2
    // 0 for a null stream.
    virtual int Fclose(FILE* f) = 0;                                       // 3
    virtual int Fseek(FILE* f, long offset, int whence) = 0;               // 4
    virtual long Ftell(FILE* f) = 0;                                       // 5
    // The items written or read, as fwrite and fread.
    virtual int Fwrite(void const* buf, int size, int n, FILE* f) = 0;     // 6
    virtual int Fread(void* buf, int size, int n, FILE* f) = 0;            // 7
    virtual int Getc(FILE* f) = 0;                                         // 8

protected:
    FILETRANSFERFILEIO() = default;
    FILETRANSFERFILEIO(FILETRANSFERFILEIO const&) = delete;
    FILETRANSFERFILEIO& operator=(FILETRANSFERFILEIO const&) = delete;
};
