// The stripe-model mode: which stripes to look for, and the analysis that
// fits them. Shotcut runs the analysis as a job on the clip (the filter
// with analyze=1), which writes the model beside the project or the clip;
// this filter names that file in "results" at once and reads it when it
// appears.
import QtQuick 2.12
import QtQuick.Controls 2.12
import QtQuick.Layouts 1.12
import Shotcut.Controls 1.0 as Shotcut

Item {
    id: fittedRoot
    width: 350
    height: 150

    function showStatus(running) {
        if (running)
            status.text = qsTr('Analyzing...');
        else if (filter.get('results').length > 0)
            status.text = qsTr('Stripe model: %1').arg(filter.get('results'));
        else
            status.text = qsTr('Click Analyze to find the stripes; until then nothing is removed.');
    }

    Component.onCompleted: {
        filter.set('analyze', 0);
        if (filter.isNew) {
            filter.set('axes', 'any');
            filter.set('planes', 'luma');
        }
        axesBox.currentIndex = ['both', 'columns', 'rows', 'any'].indexOf(filter.get('axes'));
        chromaBox.checked = filter.get('planes') === 'all';
        showStatus(false);
    }

    Connections {
        target: filter
        function onAnalyzeFinished() {
            filter.set('reload', 1);
            showStatus(false);
        }
    }

    GridLayout {
        anchors.fill: parent
        anchors.margins: 8
        columns: 2

        Label {
            text: qsTr('Stripes')
            Layout.alignment: Qt.AlignRight
        }
        ComboBox {
            id: axesBox
            model: [qsTr('Both'), qsTr('Vertical (columns)'), qsTr('Horizontal (rows)'), qsTr('Any angle (slanted too)')]
            onActivated: filter.set('axes', ['both', 'columns', 'rows', 'any'][index])
        }

        Label {}
        CheckBox {
            id: chromaBox
            text: qsTr('Chroma too')
            onCheckedChanged: filter.set('planes', checked ? 'all' : 'luma')
        }

        Label {}
        Shotcut.Button {
            text: qsTr('Analyze')
            onClicked: {
                // Beside the project when it has a folder, else beside the clip.
                var name = application.getNextProjectFile('stripes');
                if (!name && producer.resource)
                    name = producer.resource + '.stripes';
                if (!name) {
                    status.text = qsTr('Save the project first: the stripe model is kept beside it.');
                    return;
                }
                filter.set('results', '');
                filter.set('filename', name);
                filter.getHash();
                filter.analyze();
                // The job has its own copy of the filter; this one applies
                // the model once the job has written it.
                filter.set('results', name);
                showStatus(true);
            }
        }

        Label {}
        Label {
            id: status
            wrapMode: Text.Wrap
            Layout.fillWidth: true
        }

        Item {
            Layout.fillHeight: true
        }
    }
}
