// A shared library that a setup names as a plug-in but that exports none of its functions.

extern "C" __attribute__((visibility("default"))) int notAPlugin()
{
    return 0;
}
