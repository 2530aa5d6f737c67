// Shotcut's description of the destripe filter's block cosine mode.
import QtQuick 2.0
import org.shotcut.qml 1.0

Metadata {
    type: Metadata.Filter
    objectName: 'destripeBlock'
    name: qsTr('Destripe (block filter)')
    keywords: qsTr('stripes banding pattern sensor scanner interference', 'search keywords for the Destripe filter') + ' destripe'
    mlt_service: 'destripe'
    qml: 'ui.qml'
}
