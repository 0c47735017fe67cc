#pragma once

#include <QByteArray>
#include <QByteArrayView>

// The documents of the partner and the link's answers, as the tests and the benchmarks write and
// expect them: one builder, so that a document's form is written down once.
namespace vk::test {

// A partner's document as the partner writes it: the declaration, <w2w version="1.0"><s2c>, its
// kind and order number, then the elements given.
inline QByteArray partnerDocument(QByteArrayView kind, QByteArrayView id, QByteArrayView elements = {}) {
    return "<?xml version=\"1.0\"?>\n<w2w version=\"1.0\">\n<s2c>\n<kind>" + kind.toByteArray() +
           "</kind>\n<id>" + id.toByteArray() + "</id>\n" + elements.toByteArray() + "</s2c>\n</w2w>\n";
}
inline QByteArray partnerDocument(QByteArrayView kind, int id, QByteArrayView elements = {}) {
    return partnerDocument(kind, QByteArray::number(id), elements);
}

// The link's answer of the given kind ("BOB" or "WOB") for an order, byte for byte as it writes it.
inline QByteArray linkAnswer(QByteArrayView kind, QByteArrayView id) {
    return "<?xml version=\"1.0\"?>\r\n<w2w version=\"1.0\">\r\n<c2s>\r\n<kind>" + kind.toByteArray() +
           "</kind>\r\n<id>" + id.toByteArray() + "</id>\r\n</c2s>\r\n</w2w>\r\n";
}
inline QByteArray linkAnswer(QByteArrayView kind, int id) {
    return linkAnswer(kind, QByteArray::number(id));
}

// A trip as most tests order it: a pick-up time and a passenger.
inline constexpr QByteArrayView kShortTrip = "<ssec>201101071146</ssec><passenger>Dhr. Jansen</passenger>";
// A trip with its price.
inline constexpr QByteArrayView kPaidTrip =
    "<ssec>201101071146</ssec><passenger>Mevr. de Vries</passenger><costs>1250</costs>";
// A whole trip as the partner sends one, every element the link reads.
inline constexpr QByteArrayView kWholeTrip =
    "<ssec>201101071146</ssec>\n<npassenger>1</npassenger>\n<extra>[Graag bellen bij aankomst]</extra>\n"
    "<splace>Stationsplein</splace>\n<snumber>1</snumber>\n<szip>1012AB</szip>\n<dplace>Ziekenhuislaan</"
    "dplace>\n"
    "<dnumber>20</dnumber>\n<dzip>1066CX</dzip>\n<zones>3</zones>\n<costs>1250</costs>\n"
    "<passenger>Mevr. de Vries</passenger>\n<contact>020-1234567</contact>\n<rollator>1</rollator>\n"
    "<callback>1</callback>\n";
// An amendment of such a trip: a later pick-up, two passengers, another number to call.
inline constexpr QByteArrayView kAmendedTrip =
    "<canceled>0</canceled>\n<ssec>201101071215</ssec>\n<npassenger>2</npassenger>\n"
    "<contact>06-12345678</contact>\n";

inline QByteArray newOrder(int id, QByteArrayView trip = kShortTrip) {
    return partnerDocument("ADD", id, trip);
}
inline QByteArray amendment(int id, QByteArrayView changes = kAmendedTrip) {
    return partnerDocument("UPD", id, changes);
}
inline QByteArray cancellation(int id) {
    return partnerDocument("UPD", id, "<canceled>1</canceled>");
}

}  // namespace vk::test
