// The block cosine filter's settings. Ranges and defaults are the core's
// (filter/filter_settings.h); a test checks that they agree.
import QtQuick 2.12
import QtQuick.Controls 2.12
import QtQuick.Layouts 1.12
import Shotcut.Controls 1.0 as Shotcut

Item {
    width: 350
    height: 150
    Component.onCompleted: {
        if (filter.isNew) {
            filter.set('frequency', 0);
            filter.set('width', 0);
            filter.set('threshold', 0);
            filter.set('compatible', 0);
        }
        frequencySlider.value = filter.get('frequency');
        widthSlider.value = filter.get('width');
        thresholdSlider.value = filter.get('threshold');
        compatibleBox.checked = filter.get('compatible') === '1';
    }

    GridLayout {
        anchors.fill: parent
        anchors.margins: 8
        columns: 3

        Label {
            text: qsTr('Frequency')
            Layout.alignment: Qt.AlignRight
        }
        Shotcut.SliderSpinner {
            id: frequencySlider
            objectName: 'frequencySlider'
            minimumValue: 0
            maximumValue: 60
            stepSize: 1
            onValueChanged: filter.set('frequency', value)
        }
        Shotcut.UndoButton {
            onClicked: frequencySlider.value = 0
        }

        Label {
            text: qsTr('Width')
            Layout.alignment: Qt.AlignRight
        }
        Shotcut.SliderSpinner {
            id: widthSlider
            objectName: 'widthSlider'
            minimumValue: 0
            maximumValue: 10
            stepSize: 1
            onValueChanged: filter.set('width', value)
        }
        Shotcut.UndoButton {
            onClicked: widthSlider.value = 0
        }

        Label {
            text: qsTr('Threshold')
            Layout.alignment: Qt.AlignRight
        }
        Shotcut.SliderSpinner {
            id: thresholdSlider
            objectName: 'thresholdSlider'
            minimumValue: 0
            maximumValue: 50
            stepSize: 1
            onValueChanged: filter.set('threshold', value)
        }
        Shotcut.UndoButton {
            onClicked: thresholdSlider.value = 0
        }

        Label {}
        CheckBox {
            id: compatibleBox
            text: qsTr('Plug-in arithmetic')
            Layout.columnSpan: 2
            onCheckedChanged: filter.set('compatible', checked ? 1 : 0)
        }

        Item {
            Layout.fillHeight: true
        }
    }
}
