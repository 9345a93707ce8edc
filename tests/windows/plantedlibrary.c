/* A library the Windows tests plant beside a program: loading it must never happen. */
__declspec(dllexport) int varnokPlanted(void)
{
    return 1;
}
