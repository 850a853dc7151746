#include "core/print/vexo_print.h"

#include <bit>
#include <climits>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <type_traits>

#include "core/check.h"

namespace {

// ---------------------------------------------------------------------------------------
// Output

class Sink {
public:
    Sink(VexoPrintOutput output, void* context)
        : output_(output)
        , context_(context) {
    }

    void write(const char* data, size_t size) {
        if(size == 0) return;
        output_(data, size, context_);
        count_ += size;
    }

    void write(std::string_view text) {
        write(text.data(), text.size());
    }

    void put(char c) {
        write(&c, 1);
    }

    void repeat(char c, size_t count) {
        char chunk[16];
        memset(chunk, c, sizeof(chunk));
        while(count > 0) {
            size_t piece = count < sizeof(chunk) ? count : sizeof(chunk);
            write(chunk, piece);
            count -= piece;
        }
    }

    size_t count() const {
        return count_;
    }

private:
    VexoPrintOutput output_;
    void* context_;
    size_t count_ = 0;
};

// ---------------------------------------------------------------------------------------
// Conversion specification

enum class Length { Default, Char, Short, Long, LongLong, IntMax, Size, PtrDiff, LongDouble };

struct Spec {
    bool left = false;
    bool plus = false;
    bool space = false;
    bool alternate = false;
    bool zero = false;
    size_t width = 0;
    int precision = -1; // -1: none given
    Length length = Length::Default;
    char conversion = 0;
};

// va_list is an array type on some targets; wrapping it lets helpers take it by reference.
struct Args {
    va_list list;
};

// One field: [spaces] prefix [zeros] body [spaces], padded to the width. The body is
// written by `body` and is exactly `body_length` bytes long.
template <typename Body>
void emit_field(
    Sink& sink,
    const Spec& spec,
    std::string_view prefix,
    size_t zeros,
    size_t body_length,
    bool zero_pad_allowed,
    Body&& body) {
    size_t length = prefix.size() + zeros + body_length;
    size_t pad = spec.width > length ? spec.width - length : 0;
    if(!spec.left && !(spec.zero && zero_pad_allowed)) sink.repeat(' ', pad);
    sink.write(prefix);
    if(!spec.left && spec.zero && zero_pad_allowed) zeros += pad;
    sink.repeat('0', zeros);
    body();
    if(spec.left) sink.repeat(' ', pad);
}

void emit_text(Sink& sink, const Spec& spec, std::string_view text) {
    emit_field(sink, spec, {}, 0, text.size(), false, [&] { sink.write(text); });
}

// Sign of a signed conversion: "-", or "+"/" " when asked for.
std::string_view sign_prefix(const Spec& spec, bool negative) {
    if(negative) return "-";
    if(spec.plus) return "+";
    if(spec.space) return " ";
    return {};
}

// ---------------------------------------------------------------------------------------
// Integers

void format_integer(Sink& sink, const Spec& spec, uintmax_t magnitude, bool negative, bool is_signed) {
    unsigned base = 10;
    const char* alphabet = "0123456789abcdef";
    std::string_view radix_prefix;
    switch(spec.conversion) {
    case 'o':
        base = 8;
        break;
    case 'x':
        base = 16;
        radix_prefix = "0x";
        break;
    case 'X':
    case 'p':
        base = 16;
        alphabet = "0123456789ABCDEF";
        radix_prefix = "0X";
        break;
    case 'b':
        base = 2;
        radix_prefix = "0b";
        break;
    default:
        break;
    }

    bool is_zero = magnitude == 0;
    char digits[sizeof(uintmax_t) * CHAR_BIT];
    size_t count = 0;
    // An explicit precision of 0 prints no digits for the value 0.
    if(magnitude != 0 || spec.precision != 0) {
        do {
            digits[sizeof(digits) - 1 - count++] = alphabet[magnitude % base];
            magnitude /= base;
        } while(magnitude != 0);
    }
    const char* first = digits + sizeof(digits) - count;

    size_t precision = spec.precision < 0 ? 1 : size_t(spec.precision);
    size_t zeros = precision > count ? precision - count : 0;
    // "#" with octal: the first digit is a 0.
    if(base == 8 && spec.alternate && zeros == 0 && (count == 0 || first[0] != '0')) zeros = 1;

    char prefix[3];
    size_t prefix_length = 0;
    if(is_signed) {
        std::string_view sign = sign_prefix(spec, negative);
        if(!sign.empty()) prefix[prefix_length++] = sign[0];
    }
    if(spec.alternate && !is_zero && !radix_prefix.empty()) {
        prefix[prefix_length++] = radix_prefix[0];
        prefix[prefix_length++] = radix_prefix[1];
    }

    emit_field(sink, spec, {prefix, prefix_length}, zeros, count, spec.precision < 0, [&] {
        sink.write(first, count);
    });
}

intmax_t signed_argument(Args& args, Length length) {
    switch(length) {
    case Length::Char:
        return static_cast<signed char>(va_arg(args.list, int));
    case Length::Short:
        return static_cast<short>(va_arg(args.list, int));
    case Length::Long:
        return va_arg(args.list, long);
    case Length::LongLong:
    case Length::LongDouble:
        return va_arg(args.list, long long);
    case Length::IntMax:
        return va_arg(args.list, intmax_t);
    case Length::Size:
        // The signed type that corresponds to size_t.
        return static_cast<intmax_t>(static_cast<std::make_signed_t<size_t>>(va_arg(args.list, size_t)));
    case Length::PtrDiff:
        return va_arg(args.list, ptrdiff_t);
    default:
        return va_arg(args.list, int);
    }
}

uintmax_t unsigned_argument(Args& args, Length length) {
    switch(length) {
    case Length::Char:
        return static_cast<unsigned char>(va_arg(args.list, unsigned));
    case Length::Short:
        return static_cast<unsigned short>(va_arg(args.list, unsigned));
    case Length::Long:
        return va_arg(args.list, unsigned long);
    case Length::LongLong:
    case Length::LongDouble:
        return va_arg(args.list, unsigned long long);
    case Length::IntMax:
        return va_arg(args.list, uintmax_t);
    case Length::Size:
        return va_arg(args.list, size_t);
    case Length::PtrDiff:
        return static_cast<std::make_unsigned_t<ptrdiff_t>>(va_arg(args.list, ptrdiff_t));
    default:
        return va_arg(args.list, unsigned);
    }
}

// ---------------------------------------------------------------------------------------
// Exact decimal digits of a double

// Unsigned integer big enough for every scaled numerator and denominator of a double:
// at most 2^1074 * 10, i.e. 1078 bits.
class BigNum {
public:
    void set(uint64_t value) {
        words_[0] = uint32_t(value);
        words_[1] = uint32_t(value >> 32);
        length_ = 2;
        trim();
    }

    void shift_left(unsigned bits) {
        unsigned word_shift = bits / 32;
        unsigned bit_shift = bits % 32;
        if(length_ == 0) return;
        vexo_assert(length_ + word_shift + 1 <= kWords);
        words_[length_ + word_shift] = 0;
        for(int i = length_ - 1; i >= 0; --i) {
            uint64_t shifted = uint64_t(words_[i]) << bit_shift;
            words_[i + word_shift + 1] |= uint32_t(shifted >> 32);
            words_[i + word_shift] = uint32_t(shifted);
        }
        for(unsigned i = 0; i < word_shift; ++i) words_[i] = 0;
        length_ += word_shift + 1;
        trim();
    }

    void multiply(uint32_t factor) {
        uint64_t carry = 0;
        for(int i = 0; i < length_; ++i) {
            uint64_t product = uint64_t(words_[i]) * factor + carry;
            words_[i] = uint32_t(product);
            carry = product >> 32;
        }
        if(carry != 0) {
            vexo_assert(length_ < kWords);
            words_[length_++] = uint32_t(carry);
        }
    }

    void multiply_pow10(unsigned exponent) {
        static constexpr uint32_t kPowers[] = {
            1, 10, 100, 1000, 10000, 100000, 1000000, 10000000, 100000000, 1000000000};
        for(; exponent >= 9; exponent -= 9) multiply(kPowers[9]);
        multiply(kPowers[exponent]);
    }

    int compare(const BigNum& other) const {
        if(length_ != other.length_) return length_ < other.length_ ? -1 : 1;
        for(int i = length_ - 1; i >= 0; --i) {
            if(words_[i] != other.words_[i]) return words_[i] < other.words_[i] ? -1 : 1;
        }
        return 0;
    }

    // *this -= other, with *this >= other.
    void subtract(const BigNum& other) {
        int64_t borrow = 0;
        for(int i = 0; i < length_; ++i) {
            int64_t difference = int64_t(words_[i]) - (i < other.length_ ? other.words_[i] : 0) - borrow;
            borrow = difference < 0;
            words_[i] = uint32_t(difference);
        }
        trim();
    }

    bool is_zero() const {
        return length_ == 0;
    }

private:
    static constexpr int kWords = 36;

    void trim() {
        while(length_ > 0 && words_[length_ - 1] == 0) --length_;
    }

    uint32_t words_[kWords];
    int length_ = 0;
};

// The decimal digits of mantissa * 2^exponent2 (> 0), from the leading digit on, exact.
class DigitGenerator {
public:
    // Starts over at the leading digit.
    void reset(uint64_t mantissa, int exponent2) {
        started_ = false;
        // Estimate the leading digit position from the binary one (log10(2) ~ 78913 / 2^18),
        // one above, so that the correction below only ever steps down. The estimate is
        // never low by more than one, and no scaled copy of a number is needed (a frame
        // that small stacks cannot spare).
        int top_bit = exponent2 + 63 - std::countl_zero(mantissa);
        leading_ = ((top_bit * 78913) >> 18) + 1;

        numerator_.set(mantissa);
        denominator_.set(1);
        if(exponent2 >= 0) {
            numerator_.shift_left(unsigned(exponent2));
        } else {
            denominator_.shift_left(unsigned(-exponent2));
        }
        if(leading_ >= 0) {
            denominator_.multiply_pow10(unsigned(leading_));
        } else {
            numerator_.multiply_pow10(unsigned(-leading_));
        }
        // Now value / 10^leading = numerator / denominator, to be brought into [1, 10).
        while(numerator_.compare(denominator_) < 0) {
            numerator_.multiply(10);
            --leading_;
        }
    }

    // Decimal position of the leading digit: the value lies in [10^leading, 10^(leading+1)).
    int leading() const {
        return leading_;
    }

    int next() {
        if(started_) numerator_.multiply(10);
        started_ = true;
        int digit = 0;
        while(numerator_.compare(denominator_) >= 0) {
            numerator_.subtract(denominator_);
            ++digit;
        }
        return digit;
    }

    // True when digits other than 0 follow the ones produced so far.
    bool has_remainder() const {
        return !numerator_.is_zero();
    }

private:
    BigNum numerator_;
    BigNum denominator_;
    int leading_ = 0;
    bool started_ = false;
};

// A finite non-negative double rounded (half to even) to the decimal position `cut`:
// digits at positions >= cut are kept. Digits are then read from top() downwards.
class RoundedDecimal {
public:
    RoundedDecimal(uint64_t mantissa, int exponent2)
        : mantissa_(mantissa)
        , exponent2_(exponent2)
        , zero_(mantissa == 0) {
        if(!zero_) {
            digits_.reset(mantissa, exponent2);
            leading_ = digits_.leading();
        }
    }

    // Leading digit position of the value before rounding (0 for zero).
    int leading() const {
        return leading_;
    }

    // Decides the rounding; a first pass over the digits. Called once.
    void round_at(int cut) {
        cut_ = cut;
        if(zero_) return;
        DigitGenerator& digits = digits_;
        int kept = leading_ - cut + 1;
        if(kept < 0) {
            zero_ = true; // below a tenth of the last kept unit
            return;
        }
        int last_not_nine = -1;
        int last_not_zero = -1;
        int last = 0;
        for(int i = 0; i < kept; ++i) {
            last = digits.next();
            if(last != 9) last_not_nine = i;
            if(last != 0) last_not_zero = i;
        }
        int next = digits.next();
        bool up = next > 5 || (next == 5 && (digits.has_remainder() || last % 2 == 1));
        top_ = leading_;
        if(!up) {
            if(last_not_zero < 0) {
                zero_ = true;
            } else {
                lowest_nonzero_ = leading_ - last_not_zero;
            }
        } else if(last_not_nine < 0) {
            carry_ = true; // all nines: the result is 10^(leading + 1)
            top_ = leading_ + 1;
            lowest_nonzero_ = top_;
        } else {
            bumped_ = last_not_nine;
            lowest_nonzero_ = leading_ - last_not_nine;
        }
        digits_.reset(mantissa_, exponent2_); // the second pass reads the digits out
    }

    bool is_zero() const {
        return zero_;
    }

    // Position of the leading digit after rounding (0 for zero).
    int top() const {
        return zero_ ? 0 : top_;
    }

    // Lowest position holding a digit other than 0 (0 for zero).
    int lowest_nonzero() const {
        return zero_ ? 0 : lowest_nonzero_;
    }

    // The digit at `position`; positions must be asked for in descending order.
    int digit_at(int position) {
        if(zero_ || position < cut_) return 0;
        if(carry_) return position == top_ ? 1 : 0;
        if(position > leading_) return 0;
        int index = leading_ - position;
        while(produced_ <= index) {
            current_ = digits_.next();
            ++produced_;
        }
        if(bumped_ >= 0 && index >= bumped_) return index == bumped_ ? current_ + 1 : 0;
        return current_;
    }

private:
    uint64_t mantissa_;
    int exponent2_;
    bool zero_;
    int leading_ = 0;
    int cut_ = 0;
    int top_ = 0;
    int lowest_nonzero_ = 0;
    bool carry_ = false;
    int bumped_ = -1; // index of the digit that the rounding increments; later ones become 0
    DigitGenerator digits_;
    int produced_ = 0;
    int current_ = 0;
};

// ---------------------------------------------------------------------------------------
// Floating point

struct DoubleParts {
    bool negative;
    bool infinite;
    bool nan;
    uint64_t fraction; // 52 bits
    int biased_exponent;
};

DoubleParts split_double(double value) {
    uint64_t bits = std::bit_cast<uint64_t>(value);
    DoubleParts parts{};
    parts.negative = (bits >> 63) != 0;
    parts.biased_exponent = int((bits >> 52) & 0x7FF);
    parts.fraction = bits & ((uint64_t(1) << 52) - 1);
    parts.infinite = parts.biased_exponent == 0x7FF && parts.fraction == 0;
    parts.nan = parts.biased_exponent == 0x7FF && parts.fraction != 0;
    return parts;
}

size_t decimal_length(unsigned value) {
    size_t length = 1;
    while(value >= 10) {
        value /= 10;
        ++length;
    }
    return length;
}

void write_decimal(Sink& sink, unsigned value) {
    char digits[10];
    size_t count = 0;
    do {
        digits[sizeof(digits) - 1 - count++] = char('0' + value % 10);
        value /= 10;
    } while(value != 0);
    sink.write(digits + sizeof(digits) - count, count);
}

// Fixed notation: digits from max(top, 0) down to -fraction_digits.
void emit_fixed(Sink& sink, const Spec& spec, std::string_view sign, RoundedDecimal& number, int fraction_digits, bool point) {
    int top = number.top() > 0 ? number.top() : 0;
    size_t length = size_t(top) + 1 + (point ? 1 : 0) + size_t(fraction_digits);
    emit_field(sink, spec, sign, 0, length, true, [&] {
        for(int position = top; position >= -fraction_digits; --position) {
            sink.put(char('0' + number.digit_at(position)));
            if(position == 0 && point) sink.put('.');
        }
    });
}

// Exponent notation: d.ddde+XX with at least two exponent digits.
void emit_exponent(Sink& sink, const Spec& spec, std::string_view sign, RoundedDecimal& number, int fraction_digits, bool point) {
    int exponent = number.top();
    unsigned magnitude = unsigned(exponent < 0 ? -exponent : exponent);
    size_t exponent_digits = magnitude < 10 ? 2 : decimal_length(magnitude);
    size_t length = 1 + (point ? 1 : 0) + size_t(fraction_digits) + 2 + exponent_digits;
    bool upper = spec.conversion == 'E' || spec.conversion == 'G';
    emit_field(sink, spec, sign, 0, length, true, [&] {
        for(int i = 0; i <= fraction_digits; ++i) {
            sink.put(char('0' + number.digit_at(exponent - i)));
            if(i == 0 && point) sink.put('.');
        }
        sink.put(upper ? 'E' : 'e');
        sink.put(exponent < 0 ? '-' : '+');
        if(magnitude < 10) sink.put('0');
        write_decimal(sink, magnitude);
    });
}

void format_decimal_float(Sink& sink, const Spec& spec, std::string_view sign, const DoubleParts& parts) {
    // value = mantissa * 2^exponent2
    uint64_t mantissa = parts.fraction;
    int exponent2 = -1074;
    if(parts.biased_exponent != 0) {
        mantissa |= uint64_t(1) << 52;
        exponent2 = parts.biased_exponent - 1075;
    }
    RoundedDecimal number(mantissa, exponent2);
    int precision = spec.precision < 0 ? 6 : spec.precision;

    switch(spec.conversion) {
    case 'f':
    case 'F':
        number.round_at(-precision);
        emit_fixed(sink, spec, sign, number, precision, precision > 0 || spec.alternate);
        return;
    case 'e':
    case 'E':
        number.round_at(number.leading() - precision);
        emit_exponent(sink, spec, sign, number, precision, precision > 0 || spec.alternate);
        return;
    default: // 'g', 'G'
        break;
    }

    // %g: `precision` significant digits, in fixed notation when the exponent X
    // satisfies -4 <= X < precision, trailing zeros removed unless "#" is given.
    if(precision == 0) precision = 1;
    number.round_at(number.leading() - (precision - 1));
    int exponent = number.top();
    bool fixed = exponent >= -4 && exponent < precision;
    int fraction_digits = fixed ? precision - 1 - exponent : precision - 1;
    if(!spec.alternate) {
        int lowest = number.lowest_nonzero() - (fixed ? 0 : exponent);
        int needed = lowest < 0 ? -lowest : 0;
        if(needed < fraction_digits) fraction_digits = needed;
    }
    bool point = fraction_digits > 0 || spec.alternate;
    if(fixed) {
        emit_fixed(sink, spec, sign, number, fraction_digits, point);
    } else {
        emit_exponent(sink, spec, sign, number, fraction_digits, point);
    }
}

// %a: [-]0xh.hhhp+d, exact unless a precision asks for rounding.
void format_hex_float(Sink& sink, const Spec& spec, bool negative, const DoubleParts& parts) {
    bool upper = spec.conversion == 'A';
    const char* alphabet = upper ? "0123456789ABCDEF" : "0123456789abcdef";
    constexpr int kNibbles = 13;
    uint64_t fraction = parts.fraction;
    unsigned lead = parts.biased_exponent != 0 ? 1 : 0;
    int exponent = parts.biased_exponent != 0 ? parts.biased_exponent - 1023 : (fraction != 0 ? -1022 : 0);

    int precision = spec.precision;
    if(precision < 0) {
        precision = kNibbles;
        while(precision > 0 && ((fraction >> ((kNibbles - precision) * 4)) & 0xF) == 0) --precision;
    } else if(precision < kNibbles) {
        int shift = (kNibbles - precision) * 4;
        uint64_t kept = fraction >> shift;
        uint64_t rest = fraction & ((uint64_t(1) << shift) - 1);
        uint64_t half = uint64_t(1) << (shift - 1);
        bool odd = precision > 0 ? (kept & 1) != 0 : (lead & 1) != 0;
        if(rest > half || (rest == half && odd)) {
            ++kept;
            if((kept >> (precision * 4)) != 0) {
                ++lead; // the carry goes into the leading digit, which is not renormalised
                kept = 0;
            }
        }
        fraction = kept << shift;
    }

    char prefix[3];
    size_t prefix_length = 0;
    std::string_view sign = sign_prefix(spec, negative);
    if(!sign.empty()) prefix[prefix_length++] = sign[0];
    prefix[prefix_length++] = '0';
    prefix[prefix_length++] = upper ? 'X' : 'x';

    bool point = precision > 0 || spec.alternate;
    unsigned magnitude = unsigned(exponent < 0 ? -exponent : exponent);
    size_t length = 1 + (point ? 1 : 0) + size_t(precision) + 2 + decimal_length(magnitude);
    emit_field(sink, spec, {prefix, prefix_length}, 0, length, true, [&] {
        sink.put(alphabet[lead]);
        if(point) sink.put('.');
        for(int i = 0; i < precision; ++i) {
            sink.put(i < kNibbles ? alphabet[(fraction >> ((kNibbles - 1 - i) * 4)) & 0xF] : '0');
        }
        sink.put(upper ? 'P' : 'p');
        sink.put(exponent < 0 ? '-' : '+');
        write_decimal(sink, magnitude);
    });
}

// Kept out of line: its exact-digit state (about half a kilobyte) is then only on the
// stack while a floating-point value is formatted, not for every format.
[[gnu::noinline]] void format_float(Sink& sink, const Spec& spec, double value) {
    DoubleParts parts = split_double(value);
    std::string_view sign = sign_prefix(spec, parts.negative);
    if(parts.infinite || parts.nan) {
        bool upper = spec.conversion >= 'A' && spec.conversion <= 'Z';
        std::string_view text = parts.nan ? (upper ? "NAN" : "nan") : (upper ? "INF" : "inf");
        emit_field(sink, spec, sign, 0, text.size(), false, [&] { sink.write(text); });
    } else if(spec.conversion == 'a' || spec.conversion == 'A') {
        format_hex_float(sink, spec, parts.negative, parts);
    } else {
        format_decimal_float(sink, spec, sign, parts);
    }
}

// ---------------------------------------------------------------------------------------
// Format parsing

size_t parse_number(const char*& cursor) {
    size_t value = 0;
    while(*cursor >= '0' && *cursor <= '9') {
        unsigned digit = unsigned(*cursor++ - '0');
        value = value > (size_t(INT_MAX) - digit) / 10 ? size_t(INT_MAX) : value * 10 + digit;
    }
    return value;
}

// Reads one conversion specification after its "%"; returns false at a premature end.
bool parse_spec(const char*& cursor, Args& args, Spec& spec) {
    for(;; ++cursor) {
        switch(*cursor) {
        case '-':
            spec.left = true;
            continue;
        case '+':
            spec.plus = true;
            continue;
        case ' ':
            spec.space = true;
            continue;
        case '#':
            spec.alternate = true;
            continue;
        case '0':
            spec.zero = true;
            continue;
        default:
            break;
        }
        break;
    }

    if(*cursor == '*') {
        ++cursor;
        int width = va_arg(args.list, int);
        if(width < 0) {
            spec.left = true;
            spec.width = size_t(-(long long)width);
        } else {
            spec.width = size_t(width);
        }
    } else {
        spec.width = parse_number(cursor);
    }

    if(*cursor == '.') {
        ++cursor;
        if(*cursor == '*') {
            ++cursor;
            int precision = va_arg(args.list, int);
            spec.precision = precision < 0 ? -1 : precision;
        } else {
            spec.precision = int(parse_number(cursor));
        }
    }

    switch(*cursor) {
    case 'h':
        ++cursor;
        spec.length = Length::Short;
        if(*cursor == 'h') {
            ++cursor;
            spec.length = Length::Char;
        }
        break;
    case 'l':
        ++cursor;
        spec.length = Length::Long;
        if(*cursor == 'l') {
            ++cursor;
            spec.length = Length::LongLong;
        }
        break;
    case 'j':
        ++cursor;
        spec.length = Length::IntMax;
        break;
    case 'z':
        ++cursor;
        spec.length = Length::Size;
        break;
    case 't':
        ++cursor;
        spec.length = Length::PtrDiff;
        break;
    case 'L':
        ++cursor;
        spec.length = Length::LongDouble;
        break;
    default:
        break;
    }

    spec.conversion = *cursor;
    if(spec.conversion == '\0') return false;
    ++cursor;
    return true;
}

void format_one(Sink& sink, Spec& spec, Args& args) {
    switch(spec.conversion) {
    case 'd':
    case 'i': {
        intmax_t value = signed_argument(args, spec.length);
        uintmax_t magnitude = value < 0 ? uintmax_t(0) - uintmax_t(value) : uintmax_t(value);
        format_integer(sink, spec, magnitude, value < 0, true);
        break;
    }
    case 'u':
    case 'o':
    case 'x':
    case 'X':
    case 'b':
        format_integer(sink, spec, unsigned_argument(args, spec.length), false, false);
        break;
    case 'p': {
        // Upper-case hexadecimal, at least 8 digits, no prefix.
        uintptr_t value = reinterpret_cast<uintptr_t>(va_arg(args.list, void*));
        spec.alternate = false;
        if(spec.precision < 8) spec.precision = 8;
        format_integer(sink, spec, value, false, false);
        break;
    }
    case 'c': {
        char c = char(va_arg(args.list, int));
        emit_text(sink, spec, {&c, 1});
        break;
    }
    case 's': {
        const char* text = va_arg(args.list, const char*);
        if(text == nullptr) text = "(null)";
        size_t length = 0;
        // With a precision, the text need not be terminated within it.
        while((spec.precision < 0 || length < size_t(spec.precision)) && text[length] != '\0') ++length;
        emit_text(sink, spec, {text, length});
        break;
    }
    case '%':
        sink.put('%');
        break;
    case 'f':
    case 'F':
    case 'e':
    case 'E':
    case 'g':
    case 'G':
    case 'a':
    case 'A': {
        double value = spec.length == Length::LongDouble ? double(va_arg(args.list, long double))
                                                          : va_arg(args.list, double);
        format_float(sink, spec, value);
        break;
    }
    default:
        // Unknown conversion (this includes "n": nothing is ever written through an
        // argument): the letter itself, no argument consumed.
        sink.put(spec.conversion);
        break;
    }
}

// ---------------------------------------------------------------------------------------
// Buffer output of the standard entry points

struct BufferOutput {
    char* buffer;
    size_t capacity; // bytes that may hold characters: the size minus the terminator
    size_t length;
};

void buffer_output(const char* data, size_t size, void* context) {
    auto* output = static_cast<BufferOutput*>(context);
    if(output->length < output->capacity) {
        size_t room = output->capacity - output->length;
        memcpy(output->buffer + output->length, data, size < room ? size : room);
    }
    output->length += size;
}

} // namespace

int vexo_print_vformat(VexoPrintOutput output, void* context, const char* format, va_list list) {
    vexo_check(output != nullptr);
    vexo_check(format != nullptr);
    Sink sink(output, context);
    Args args;
    va_copy(args.list, list);
    const char* cursor = format;
    while(*cursor != '\0') {
        const char* literal = cursor;
        while(*cursor != '\0' && *cursor != '%') ++cursor;
        sink.write(literal, size_t(cursor - literal));
        if(*cursor == '\0') break;
        ++cursor;
        Spec spec;
        if(!parse_spec(cursor, args, spec)) break;
        format_one(sink, spec, args);
    }
    va_end(args.list);
    return sink.count() > size_t(INT_MAX) ? -1 : int(sink.count());
}

// The C library's formatting entry points. On the simulated board the forced-in
// platform/sim/image_libc.h renames them to kestrum_image_*, so that the image gets
// this engine while host code in the same process keeps the host's.
extern "C" {

int vsnprintf(char* buffer, size_t size, const char* format, va_list args) {
    vexo_check(buffer != nullptr || size == 0);
    BufferOutput output{buffer, size > 0 ? size - 1 : 0, 0};
    int result = vexo_print_vformat(buffer_output, &output, format, args);
    if(size > 0) buffer[output.length < output.capacity ? output.length : output.capacity] = '\0';
    return result;
}

int vsprintf(char* buffer, const char* format, va_list args) {
    return vsnprintf(buffer, SIZE_MAX, format, args);
}

int snprintf(char* buffer, size_t size, const char* format, ...) {
    va_list args;
    va_start(args, format);
    int result = vsnprintf(buffer, size, format, args);
    va_end(args);
    return result;
}

int sprintf(char* buffer, const char* format, ...) {
    va_list args;
    va_start(args, format);
    int result = vsnprintf(buffer, SIZE_MAX, format, args);
    va_end(args);
    return result;
}

} // extern "C"
