// Shotcut's description of the destripe filter's stripe-model mode: an
// analysis job (the filter with analyze=1, as Shotcut runs its stabilizer's)
// writes the stripe model, which the filter then subtracts.
import QtQuick 2.0
import org.shotcut.qml 1.0

Metadata {
    type: Metadata.Filter
    objectName: 'destripeFitted'
    name: qsTr('Destripe (stripe model)')
    keywords: qsTr('stripes banding pattern sensor scanner interference', 'search keywords for the Destripe filter') + ' destripe'
    mlt_service: 'destripe'
    qml: 'ui_fitted.qml'
}
