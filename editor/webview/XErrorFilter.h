// Keeps X errors raised on this program's own X connection (the framework's, which no host code
// uses) from reaching the error handler the host installed: its windows sit inside windows that
// other processes own and may destroy at any moment (the host's frames, the helper's plug), so
// requests on them can fail, and a host that runs GDK's handler exits on any such failure.
#pragma once

namespace bridge
{
    // Installs the filter once; it stays until the framework shuts down. Errors on every other
    // connection go on to the handler that was installed before.
    void installXErrorFilter();

    // How many errors the filter has dropped so far.
    int droppedXErrors();
}
