#pragma once

// Puts the sample passenger of a sequence number into the record in hand, as another copy of
// the program would type it, so whoever reads the file back knows every value.
#include "SamplePassenger.h"
#include "UnidadModuloDatos.h"
#include "data/DateText.h"
#include "data/Field.h"

namespace reliability {

inline void fillPassenger(Tmd& m, qint64 seq)
{
    const SamplePassenger p = samplePassenger(seq);
    m.tPasajeroNombre_pasajero->setText(p.nombre);
    m.tPasajeroCiudad_origen->setText(p.origen);
    m.tPasajeroCiudad_destino->setText(p.destino);
    m.tPasajeroFecha_viaje->setText(qm::DateText::toText(p.fecha));
    m.tPasajeroMedio_transporte->setText(p.medio);
    m.tPasajeroLinea_aerea->setText(p.linea);
    m.tPasajeroEmpresa_transporte->setText(p.empresa);
}

} // namespace reliability
