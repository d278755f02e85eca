/*
 * Checks vehicle IDs against the roster rule. parseVehicleId rejects leading zeros and reads the
 * digits with digitsValue. vehicleIdProblem builds the message for text that fails, and
 * normalVehicleId strips leading zeros to offer the one written form.
 */
#include "board/VehicleId.h"

namespace mapvale {

namespace {

constexpr quint32 kHighestVehicleId = 65535;

// The value of a text of ASCII digits only (at least one); none beyond
// kHighestVehicleId.
std::optional<quint16> digitsValue(QStringView digits) {
    if (digits.isEmpty())
        return std::nullopt;
    quint32 value = 0;
    for (const QChar c : digits) {
        if (c < u'0' || c > u'9')
            return std::nullopt;
        value = value * 10 + static_cast<quint32>(c.unicode() - u'0');
        // The check inside the loop stops at the first digit past 65535, so a long text such as
        // "99999999999" never overflows the 32-bit value.
        if (value > kHighestVehicleId)
            return std::nullopt;
    }
    return static_cast<quint16>(value);
}

} // namespace

std::optional<quint16> parseVehicleId(QStringView text) {
    const QStringView id = text.trimmed();
    if (id.size() > 1 && id.front() == u'0')
        return std::nullopt;
    return digitsValue(id);
}

QString vehicleIdProblem(QStringView text) {
    if (parseVehicleId(text))
        return QString();
    const QStringView id = text.trimmed();
    if (id.isEmpty())
        return kVehicleIdRule + QStringLiteral("; the ID is empty.");
    // "0106" fails the rule but normalises to "106", so the message tells the user to type 106
    // instead.
    if (const std::optional<QString> meant = normalVehicleId(id))
        return kVehicleIdRule + QStringLiteral(": type %1, not \"%2\".").arg(*meant, id.toString());
    return kVehicleIdRule + QStringLiteral("; \"%1\" is not one.").arg(id.left(64).toString());
}

std::optional<QString> normalVehicleId(QStringView text) {
    QStringView id = text.trimmed();
    while (id.size() > 1 && id.front() == u'0')
        id = id.mid(1);
    if (const std::optional<quint16> value = digitsValue(id))
        return QString::number(*value);
    return std::nullopt;
}

} // namespace mapvale
