// Placeholder until the data module lands.
int main()
{
    return 0;
}
