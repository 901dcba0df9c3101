// Self-test of the checked pointers: twelve fixed tests whose report, library
// diagnostics and trace lines included, goes to standard output.
#include <cstring>   // std::strlen
#include <iomanip>   // setw
#include <iostream>  // std::cout, std::endl
#include <string>    // std::string

#include "checkedptr/ptr.h"
#include "elements.h"

namespace {

// A title framed by lines of slashes as long as the title; form feeds start the
// tests that open a new printed page.
void header(const char* lead, const char* title) {
    const std::string slashes(std::strlen(title), '/');
    std::cout << lead;
    std::cout << slashes << "\n";
    std::cout << title << "\n";
    std::cout << slashes << "\n\n";
}

// The four elements of a block, separated by commas.
template <class T>
void four(ptr<T>& p) {
    // Indexes count from p's current position, so four elements must lie from there on; the last
    // is printed apart to end the line without a comma.
    std::cout << "  ";
    for (int j = 0; j < 3; j++) std::cout << p[j] << ", ";
    std::cout << p[3] << std::endl;
}

void row(const ms& r, const char* end) {
    // setw holds for the next output only, so each field sets its own.
    std::cout << " " << std::setw(2) << r.ival << " " << std::setw(4) << r.dval << " " << std::setw(2)
              << r.cval << end;
}

}  // namespace

int main() {
    std::cout << "\n";
    std::cout << "=======================\n";
    std::cout << " testing pointer class \n";
    std::cout << "=======================\n\n";

    header("\n", " test #1 - sized and copy construction ");
    ptr<int> ip(10);
    ip.report("ip - sized for 10 ints");
    // save stays at the first element while ip moves; tests 2 and 5 depend on it to find the start
    // again.
    ptr<int> save(ip);
    save.report("save - copied from ip");
    ptr<int> nullp(0);
    if (!nullp) std::cout << "null pointer detected\n";
    nullp.report("nullptr");

    header("\n", " test #2 - adding, dereferencing ptr to array of ints ");
    // Stores -7, -5 and so on up to 11, and leaves ip one past the last element.
    for (int i = 0; i < 10; i++) *ip++ = 2 * i - 7;
    // Without this, ip + i would start at index 10, outside the block.
    ip = save;
    for (int i = 0; i < 10; i++) {
        const int v = *(ip + i);
        std::cout << " " << v;
    }
    std::cout << std::endl;
    ip.report("ip - points to array of ints");

    header("\f\n", " test #3 - indexing, increm'g, adding out of bounds ");
    std::cout << "indexing too high and too low\n";
    ip.rewind();
    // The valid indexes are 0 to 9, so -1 and 10 each miss by one; the accesses are made only for
    // their checks.
    int offset = -1;
    ip[offset];
    offset = 10;
    ip[offset];
    std::cout << "incrementing too high and too low\n";
    // From 0, adding 9 reaches the last element and ++ steps to 10. Taking off 9 + 1 returns to 0,
    // and -- steps to -1.
    offset = 9;
    ip += offset;
    *++ip;
    ip -= offset + 1;
    *--ip;
    std::cout << "adding offset too high and too low\n";
    // The decrement above left ip before the block. The sums below reach 10 and -11 without moving
    // ip, so test 4 can index from the start.
    ip.rewind();
    const int amount = 10;
    *(ip + amount);
    *((ip - amount) - 1);

    header("\n", " test #4 - indexing ptr to ints ");
    for (int i = 0; i < 10; i++) {
        const int v = ip[i];
        std::cout << " " << v;
    }
    std::cout << std::endl;
    ip.report("ip - still points to array of ints");

    header("\n", " test #5 - subtracting, dereferencing ptr to ints ");
    // Starts on the last element, so subtracting i reads the values backwards, from 11 down to -7.
    ip = save + 9;
    for (int i = 0; i < 10; i++) {
        const int v = *(ip - i);
        std::cout << " " << v;
    }
    std::cout << std::endl;
    ip.report("ip - modified array values through deref");

    header("\n", " test #6 - selections from ptr to struct ");
    sptr<ms> ps(1);
    ps->ival = 1;
    ps->dval = 0.5;
    ps->cval = 'a';
    // Each field is read through its own selection, then gathered in a temporary for row.
    row(ms(ps->ival, ps->dval, ps->cval), " - components of structure\n");
    ps.report("ps - pointer to structure");

    header("\f\n", " test #7 - selection, indexing array of structs ");
    sptr<ms> msp(15);
    for (int i = 0; i < 15; i++) {
        msp->ival = i;
        msp->dval = i * 0.5;
        msp->cval = static_cast<char>('a' + i);
        msp++;
    }
    // Fifteen increments left msp past the end, where msp[0] would already miss.
    msp.rewind();
    for (int i = 0; i < 15; i++) row(msp[i], "\n");
    std::cout << std::endl;
    msp.report("msp - points to an array of structures");

    header("\n", " test #8 - indexing array of ptrs to structs ");
    ptr<ms*> msap(15);
    for (int i = 0; i < 15; i++) {
        // Never freed: the block holds the pointers, not the records.
        ms* const record = new ms(i, i * 0.5, static_cast<char>('a' + i));
        msap[i] = record;
    }
    // Indexing goes through the smart pointer, but the arrow then follows a plain ms*.
    for (int i = 0; i < 15; i++) row(ms(msap[i]->ival, msap[i]->dval, msap[i]->cval), "\n");
    std::cout << std::endl;
    msap.report("msap:\n - points to array of structure pointers");

    header("\f\n", " test #9 - smart pointer to smart pointers  ");
    ptr<ptr<int>> ptp(5);
    ptp.report("\n  ptp[i] is a smart pointer");
    for (int j = 0; j < 5; j++) {
        // Each inner pointer needs its block of three ints before the loop below indexes it.
        ptp[j].reSize(3);
        if (j == 0) ptp[0].report("\n  ptp[i][j] is an integer");
        // Values run from -2 at [0][0] to 4 at [4][2].
        for (int k = 0; k < 3; k++) ptp[j][k] = k + j - 2;
    }
    for (int j = 0; j < 5; j++) {
        std::cout << (j == 0 ? "  " : "\n  ");
        for (int k = 0; k < 3; k++) {
            const int v = ptp[j][k];
            std::cout << "ptp[" << j << "][" << k << "] = " << std::setw(3) << v << ", ";
        }
    }
    std::cout << std::endl;

    header("\n", " test #10 - initializing with array values  ");
    const double dvalues[4] = {10.5, 8.5, 6.5, 4.5};
    ptr<double> darray(dvalues, 4);
    four(darray);
    darray.report("darray - array of doubles");
    const str svalues[4] = {"now", "is", "the", "hour"};
    sptr<str> sarray(svalues, 4);
    // sptr derives from ptr, so four takes it too; the words print through the operator<< of str.
    four(sarray);
    sarray.report("sarray - array of strs");

    header("\f\n", " test #11 - assigning ptrs and sptrs  ");
    // Starts with a single element, so four can read indexes 1 to 3 only because the assignment
    // replaces that block.
    ptr<double> newdarray(1);
    newdarray = darray;
    four(newdarray);
    darray.report("array");
    newdarray.report("newdarray");
    sptr<str> newsarray(1);
    newsarray = sarray;
    four(newsarray);
    sarray.report("sarray");
    newsarray.report("newsarray");

    header("\n", " test #12 - testing memory allocation  ");
    // Switched on last, so that the traces cover only the destruction of main's locals, and only
    // for str and double.
    RCobj<str>::traceAlloc = 1;
    ptr<str>::traceAlloc = 1;
    RCobj<double>::traceAlloc = 1;
    ptr<double>::traceAlloc = 1;
    // Locals go in reverse order of declaration: newsarray before sarray, then newdarray before
    // darray.
    return 0;
}
