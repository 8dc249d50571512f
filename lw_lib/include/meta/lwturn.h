// Turn: a quarter turn, the one name for an angle (0, 90, 180, -90; positive is clockwise), its
// transform code (4, 8, 12), its inverse and the sum of two turns.
#pragma once

#include <cstdint>

class Turn
{
public:
    constexpr Turn() = default;

    // Any multiple of 90 degrees, also outside -360..360; other angles give no turn.
    static constexpr Turn FromDegrees(int in_degrees)
    {
        return in_degrees % 90 != 0 ? Turn() : Turn(((in_degrees / 90) % 4 + 4) % 4);
    }
    // The toolkit's transform codes 4 (90), 8 (180) and 12 (-90); others give no turn.
    static constexpr Turn FromCode(int in_code)
    {
        return (in_code == 4 || in_code == 8 || in_code == 12) ? Turn(in_code / 4) : Turn();
    }
    // The turn an Exif Orientation value asks for: 3 gives 180, 6 gives 90, 8 gives -90, all
    // else (upright, mirrored, unknown) none.
    static constexpr Turn FromOrientation(uint32_t in_orientation)
    {
        return in_orientation == 3 ? Turn(2)
            : in_orientation == 6  ? Turn(1)
            : in_orientation == 8  ? Turn(3)
                                   : Turn();
    }

    // 0, 90, 180 or -90.
    constexpr int Degrees() const { return m_quarters == 3 ? -90 : m_quarters * 90; }
    // 0, 90, 180 or 270: the same turn counted clockwise only.
    constexpr int ClockwiseDegrees() const { return m_quarters * 90; }
    // 4, 8 or 12; 0 for no turn.
    constexpr int Code() const { return m_quarters * 4; }
    constexpr bool IsNone() const { return m_quarters == 0; }
    // A quarter turn swaps the picture's width and height.
    constexpr bool IsQuarter() const { return m_quarters % 2 != 0; }
    constexpr Turn Inverse() const { return Turn((4 - m_quarters) % 4); }
    constexpr Turn operator+(Turn in_other) const
    {
        return Turn((m_quarters + in_other.m_quarters) % 4);
    }
    friend constexpr bool operator==(Turn, Turn) = default;

private:
    explicit constexpr Turn(int in_quarters)
        : m_quarters(in_quarters)
    { }

    int m_quarters = 0; // clockwise quarter turns, 0 to 3
};

// The three turns by name.
inline constexpr Turn kLWClockwise = Turn::FromDegrees(90);
inline constexpr Turn kLWHalfTurn = Turn::FromDegrees(180);
inline constexpr Turn kLWAnticlockwise = Turn::FromDegrees(-90);
