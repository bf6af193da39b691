<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en_US" sourcelanguage="de_DE">
<context>
    <name>QObject</name>
    <message>
        <source>Es ist ein kritischer Fehler aufgetreten.</source>
        <translation>A critical error has occurred.</translation>
    </message>
    <message>
        <source>run_app: Zu wenig Parameter.</source>
        <translation>run_app: Too few parameters.</translation>
    </message>
    <message>
        <source>run_app: Auszuführende Applikation '%1' nicht gefunden</source>
        <translation>run_app: Application to run '%1' not found</translation>
    </message>
    <message>
        <source>run_app: Auszuführende Applikation '%1' ausgeführt</source>
        <translation>run_app: Application to run '%1' executed</translation>
    </message>
    <message>
        <source>run_app: Datei '%1' nicht gefunden</source>
        <translation>run_app: File '%1' not found</translation>
    </message>
    <message>
        <source>run_app: Das Verzeichnis der Datei '%1' nicht gefunden</source>
        <translation>run_app: The directory of the file '%1' was not found</translation>
    </message>
    <message>
        <source>run_app: Der Zugriff auf die Datei '%1' wurde verweigert</source>
        <translation>run_app: Access to the file '%1' was denied</translation>
    </message>
    <message>
        <source>run_app: Es ist nicht genügender Speicher für die Ausführen der Anwendung '%1' vorhanden</source>
        <translation>run_app: There is not enough memory to run the application '%1'</translation>
    </message>
    <message>
        <source>run_app: Es ist eine Freigabeverletzung aufgetreten</source>
        <translation>run_app: A sharing violation has occurred</translation>
    </message>
    <message>
        <source>run_app: Die angegebene Dateinamenserweiterung der Datei '%1' ist keiner Anwendung zugeordnet</source>
        <translation>run_app: The file name extension of the file '%1' is not associated with any application</translation>
    </message>
    <message>
        <source>run_app: Transaktion (DDE) ist fehlgeschlagen</source>
        <translation>run_app: The DDE transaction failed</translation>
    </message>
    <message>
        <source>run_app: Eine der zum Ausführen der Anwendung '%1' erforderliche Bibliotheksdatei kann nicht gefunden werden</source>
        <translation>run_app: One of the library files needed to run the application '%1' cannot be found</translation>
    </message>
    <message>
        <source>run_app: Benutzer hat die Ausführen der Anwendung '%1' abgebrochen</source>
        <translation>run_app: The user cancelled running the application '%1'</translation>
    </message>
    <message>
        <source>run_app: Es ist ein unbekannter Fehler aufgetreten</source>
        <translation>run_app: An unknown error has occurred</translation>
    </message>
</context>
</TS>
