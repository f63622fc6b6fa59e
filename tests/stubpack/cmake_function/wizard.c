/* A host program standing in for a wizard target; the setup only carries its bytes. */
int main(void)
{
    return 0;
}
