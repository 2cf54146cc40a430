#pragma once
// The class library's text form of a component stream, both ways, for looking into
// stored objects (tools/arvale-stream). Works on the stream's structure alone, so
// the classes need not be registered.
//
//   object TClass            (or "object Name: TClass"; "inherited"/"inline" for
//     Name = value            the filer flags, "[n]" for a child position)
//     object Child: TClass
//     end
//   end
//
// Values: integers; floats as the class library prints an extended
// (" 1.50000000000000000000E+0000"); 's', 'c', 'd' and 'f' after a number mark a
// single, a currency, a date and a double; 'text' with #nnn for other characters;
// identifiers; [set, members]; ( list ); < item ... end >; { hex }. A list may hold
// components ("object ... end"), as a persistent list's "Data" does. A wide string
// whose characters all lie below 256 marks them #$hhhh so that it stays wide.

#include "platform/Exceptions.h"

#include <QByteArray>
#include <QByteArrayView>

ARVALE_DECLARE_EXCEPTION(EParserError, Exception);

// Raises EReadError naming the offset for a stream it cannot read.
QByteArray ObjectBinaryToText(QByteArrayView stream);
// Raises EParserError naming the line for text it cannot read.
QByteArray ObjectTextToBinary(QByteArrayView text);
