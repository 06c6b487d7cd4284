// The file handler: a request whose URL directory the URL map names is
// served from the file of that name below the document root, as it is
// ("as is"), with a header of status, date, server and content type, and
// no length (the body ends with the connection).
//
// Only regular files that really lie under the document root are served:
// the mapped directory and the file name may hold no ".." segment and no
// backslash, the one joined path must fit its buffer, its last component
// may not be a symbolic link, and the file that was opened must lie under
// the real path of the root once every link is resolved. The file served
// is the one that was opened and checked.
#pragma once

#include "libraries/tcp/httpd/datstruct.h"

// 1 when the request's URL names a regular file below the document root,
// opened in the request (or, when it may not be read, known to be one);
// 0 when it names none, and the request goes to the program.
int OpenMappedFile(Request* r);
// The response's content type from the file name's extension: 0 when one
// was found, else -1 (the response then says "application/octet-stream").
int FindContentType(Request* r);
// 0 when served; -1 for a method other than GET or HEAD; 404 or 403 (only
// logged, never sent) when the file is missing or cannot be read.
int AsIs_Handler(Request* r);
